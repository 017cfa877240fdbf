/*
 * Takes backup copies of one registry on a worker thread, started by an hourly timer or by a
 * direct call, and brings the result back to the thread this object lives in. Both ways in go
 * through takeIfDue(), which starts a thread only while none is held and backups::due() agrees.
 * The thread pointer doubles as the busy flag: set before the start, cleared in the finished
 * handler.
 */
#include "shell/dailybackup.h"

#include "data/backups.h"
#include "engine/error.h"
#include "widgets/dialogs.h"

#include "engine/database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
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
    // The finished handler is queued to this object and will not run any more, so the thread is
    // deleted here. The wait must come first: destroying a running QThread aborts the program.
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
}

void DailyBackup::tellCopiesAheadOfClock()
{
    const QStringList ahead = backups::aheadOfClock(m_registry);
    // told once: the program's folder remembers which copies it has told of
    QSettings told(QFileInfo(engine::Database::configPath()).absolutePath() + QStringLiteral("/pazinots.ini"),
                   QSettings::IniFormat);
    // A digest stands for the registry, since slashes in a raw string would split a QSettings key
    // into groups.
    const QString key = QStringLiteral("nakotnes_kopijas/")
                        + QString::fromLatin1(
                            QCryptographicHash::hash(m_registry.toUtf8(), QCryptographicHash::Sha1).toHex());
    const QStringList before = told.value(key).toStringList();
    QStringList news;
    for (const QString &copy : ahead)
        if (!before.contains(copy))
            news << QDir::toNativeSeparators(copy);
    // The whole current list replaces the old one, so copies since gone are forgotten. With A
    // stored and A and B now ahead, only B is told of and both are stored.
    told.setValue(key, ahead);
    if (news.isEmpty())
        return;
    widgets::dialogs().notice(nullptr,
                              QStringLiteral("Rezerves kopija ir datēta nākotnē: %1.\nTā izveidota, kad datora "
                                             "pulkstenis rādīja vēlāku laiku. Programma to neuzskata par jaunāko "
                                             "kopiju un veido jaunas kā parasti; kad kopiju būs vairāk nekā %2, "
                                             "tā tiks izmesta pirmā.")
                                  .arg(news.join(QStringLiteral(", ")))
                                  .arg(backups::kKept));
}

void DailyBackup::takeIfDue()
{
    if (!m_aheadTold) {
        m_aheadTold = true;
        tellCopiesAheadOfClock();
    }
    if (m_thread || !backups::due(m_registry))
        return;
    // Shared by both lambdas, so the strings outlive this call. The worker writes them and the
    // handler reads them after the thread has finished, so no lock is needed.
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
        // Cleared before the dialog and the signal, so that a later tick or a receiver can start
        // the next copy.
        m_thread = nullptr;
        if (!error->isEmpty() && !m_told) {
            m_told = true;
            widgets::dialogs().error(nullptr, *error
                                                  + QStringLiteral("\nDarbu var turpināt; nākamo kopiju programma "
                                                                   "mēģinās izveidot pēc stundas."));
        }
        Q_EMIT finished(*copy, *error);
    });
    m_thread->start(QThread::LowPriority);
}
