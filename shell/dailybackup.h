#pragma once
#include <QObject>
#include <QString>

class QThread;
class QTimer;

// Takes the embedded registry's backup copies: one at start and one a day
// while the program runs, each off the window's thread so that work goes on
// meanwhile. A failure is told once per run; a copy dated ahead of the
// clock, once.
class DailyBackup : public QObject
{
    Q_OBJECT
public:
    explicit DailyBackup(const QString &registry, QObject *parent = nullptr);
    // Waits for a copy being taken.
    ~DailyBackup() override;

    // Takes a copy when one is due and none is being taken.
    void takeIfDue();
    bool busy() const { return m_thread != nullptr; }

Q_SIGNALS:
    // A copy was taken (`error` empty) or failed.
    void finished(const QString &copy, const QString &error);

private:
    // A copy dated after now (a clock once fast) is told of once.
    void tellCopiesAheadOfClock();

    QString m_registry;
    QTimer *m_timer;
    QThread *m_thread = nullptr;
    bool m_told = false;
    bool m_aheadTold = false;
};
