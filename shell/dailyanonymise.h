#pragma once
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>

class QTimer;

namespace engine {
class Database;
}

// Takes the reader off returned loans older than the library keeps history,
// once a day: at the day's first start and at midnight while the program
// runs. A part at a time between the window's events, so the desk goes on
// (the first run on a large registry takes many parts). Quietly: a staff
// member whose login lacks the right on a server, or a registry busy a
// moment, is no news for the desk; the next day tries again.
class DailyAnonymise : public QObject
{
    Q_OBJECT
public:
    explicit DailyAnonymise(engine::Database &db, QObject *parent = nullptr);

    // Starts anonymising by the library's setting unless done today already,
    // by this or an earlier run of the program on this registry (or running
    // now); false when not due. finished() tells the end. Never throws.
    bool runIfDue(const QDate &today = QDate::currentDate());

Q_SIGNALS:
    // How many loans lost their reader; -1 when it did not succeed.
    void finished(int count);

private:
    void takePart();
    void waitForMidnight();
    QString doneKey() const;

    engine::Database &m_db;
    QTimer *m_timer;
    bool m_running = false;
    QDateTime m_before; // what goes, while running
    int m_count = 0;
};
