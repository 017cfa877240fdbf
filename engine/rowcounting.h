#pragma once
// Counting a dataset's rows in the background: once the user pauses, the row
// window's position index is built a few milliseconds at a time, so the
// window stays quick, and far jumps then cost the same at any size.
#include <QTimer>
#include <functional>

namespace engine {

class Dataset;
class RowWindow;

class RowCounting
{
public:
    // `counted` is called once the count is known.
    RowCounting(Dataset &dataset, RowWindow &rows, std::function<void()> counted);
    // Counts once the user pauses, unless the rows are counted already.
    void start();

private:
    void step();

    Dataset &m_dataset;
    RowWindow &m_rows;
    std::function<void()> m_counted;
    QTimer m_timer;
};

} // namespace engine
