#pragma once
#include <QDate>
#include <QObject>
#include <QString>

class QTimer;

namespace engine {
class Database;
}

// Takes the reader off returned loans older than the library keeps history,
// once a day: at the day's first start and at midnight while the program
// runs. Quietly: a staff member whose login lacks the right on a server, or a
// registry busy a moment, is no news for the desk; the next day tries again.
class DailyAnonymise : public QObject
{
    Q_OBJECT
public:
    explicit DailyAnonymise(engine::Database &db, QObject *parent = nullptr);

    // Anonymises by the library's setting unless done today already, by this
    // or an earlier run of the program on this registry; -1 when it was not
    // due or did not succeed, else how many loans lost their reader. Never throws.
    int runIfDue(const QDate &today = QDate::currentDate());

private:
    void waitForMidnight();
    QString doneKey() const;

    engine::Database &m_db;
    QTimer *m_timer;
};
