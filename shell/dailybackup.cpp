#include "shell/dailybackup.h"

#include "data/backups.h"
#include "engine/error.h"
#include "widgets/dialogs.h"

#include <QThread>
#include <QTimer>

DailyBackup::DailyBackup(const QString &registry, QObject *parent)
    : QObject(parent)
    , m_registry(registry)
    , m_timer(new QTimer(this))
{
    // a day is counted from the newest copy, so a computer that slept catches up within the hour
    m_timer->setInterval(60 * 60 * 1000);
    connect(m_timer, &QTimer::timeout, this, &DailyBackup::takeIfDue);
    m_timer->start();
}

DailyBackup::~DailyBackup()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void DailyBackup::takeIfDue()
{
    if (m_thread || !backups::due(m_registry))
        return;
    auto copy = std::make_shared<QString>();
    auto error = std::make_shared<QString>();
    m_thread = QThread::create([registry = m_registry, copy, error] {
        try {
            *copy = backups::take(registry);
        } catch (const engine::Error &e) {
            *error = e.message();
        }
    });
    connect(m_thread, &QThread::finished, this, [this, copy, error] {
        m_thread->deleteLater();
        m_thread = nullptr;
        if (!error->isEmpty() && !m_told) {
            m_told = true;
            widgets::dialogs().error(nullptr, *error + QStringLiteral("\nDarbu var turpināt; nākamo kopiju programma "
                                                                      "mēģinās izveidot pēc stundas."));
        }
        Q_EMIT finished(*copy, *error);
    });
    m_thread->start(QThread::LowPriority);
}
