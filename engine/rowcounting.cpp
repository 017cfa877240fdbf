#include "engine/rowcounting.h"
#include "engine/database.h"
#include "engine/dataset.h"
#include "engine/error.h"
#include "engine/rowwindow.h"

namespace engine {

namespace {

constexpr int kCountingPause = 300; // ms without a change before counting begins
constexpr int kStepBudget = 3;      // ms of each step
constexpr int kStepPause = 5;       // ms between steps

} // namespace

RowCounting::RowCounting(Dataset &dataset, RowWindow &rows, std::function<void()> counted)
    : m_dataset(dataset)
    , m_rows(rows)
    , m_counted(std::move(counted))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &dataset, [this] { step(); });
}

void RowCounting::start()
{
    // begins once the user pauses (keystrokes come faster: each change starts
    // the pause again), then goes on in short steps a few milliseconds apart,
    // so the window stays quick
    if (m_dataset.isActive() && !m_rows.counted())
        m_timer.start(kCountingPause);
}

void RowCounting::step()
{
    if (!m_dataset.isActive() || m_rows.counted())
        return;
    if (m_dataset.state() != State::Browse) {
        m_timer.start(kCountingPause); // a record being edited keeps its row number until stored
        return;
    }
    // the user's searches and loans come first: its steps would share their time
    const qint64 sinceUser = m_dataset.database()->msSinceUserActed();
    if (sinceUser < kCountingPause) {
        m_timer.start(int(kCountingPause - sinceUser));
        return;
    }
    bool done = false;
    try {
        done = m_rows.buildPositionIndex(kStepBudget);
    } catch (const Error &) {
        return; // counting asked for again reports the fault to whoever asks
    }
    if (!done) {
        m_timer.start(kStepPause);
        return;
    }
    m_counted();
}

} // namespace engine
