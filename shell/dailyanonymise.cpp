#include "shell/dailyanonymise.h"

#include "data/loans.h"
#include "data/privacy.h"
#include "engine/database.h"
#include "engine/error.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace {

// where the program's folder remembers what it did on which day
QString doneFile()
{
    return QFileInfo(engine::Database::configPath()).absolutePath() + QStringLiteral("/pazinots.ini");
}

} // namespace

DailyAnonymise::DailyAnonymise(engine::Database &db, QObject *parent)
    : QObject(parent)
    , m_db(db)
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        runIfDue();
        waitForMidnight();
    });
    waitForMidnight();
}

void DailyAnonymise::waitForMidnight()
{
    // at most an hour at a time: a computer that slept past midnight catches up soon after
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 toMidnight = now.msecsTo(now.date().addDays(1).startOfDay()) + 1000;
    m_timer->start(int(std::clamp<qint64>(toMidnight, 1000, 60 * 60 * 1000)));
}

QString DailyAnonymise::doneKey() const
{
    return QStringLiteral("anonimizets/")
           + QString::fromLatin1(QCryptographicHash::hash(m_db.description().toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool DailyAnonymise::runIfDue(const QDate &today)
{
    QSettings done(doneFile(), QSettings::IniFormat);
    if (m_running || done.value(doneKey()).toDate() >= today)
        return false;
    // tried once a day, also when refused: a desk without the right would be refused again
    done.setValue(doneKey(), today);
    done.sync();
    m_running = true;
    m_count = 0;
    try {
        m_before = privacy::cutoff(loans::settings(m_db).historyMonths, today);
    } catch (const engine::Error &e) {
        qInfo("Lasīšanas vēsture šoreiz netika anonimizēta: %s", qUtf8Printable(e.message()));
        m_count = -1;
    }
    QTimer::singleShot(0, this, &DailyAnonymise::takePart);
    return true;
}

void DailyAnonymise::takePart()
{
    int count = 0;
    try {
        if (m_count >= 0 && m_before.isValid())
            count = privacy::anonymisePart(m_db, m_before);
    } catch (const engine::Error &e) {
        qInfo("Lasīšanas vēsture šoreiz netika anonimizēta: %s", qUtf8Printable(e.message()));
        m_count = -1;
    }
    if (count > 0) {
        m_count += count;
        // the desk's own work comes between the parts
        QTimer::singleShot(50, this, &DailyAnonymise::takePart);
        return;
    }
    m_running = false;
    Q_EMIT finished(m_count);
}
