#pragma once
// Latvian words the generator builds its registry from, and the fixed-seed
// random source both bench programs share.

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bench {

// splitmix64: tiny, fast, and the same sequence on every platform and library.
class Rng
{
public:
    explicit Rng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    int below(int n) { return int((next() >> 33) % std::uint64_t(n)); }
    // Uniform in [0, 1).
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Index in [0, n) leaning towards the front, as common names do.
    int skewed(int n, double power) { return std::min(n - 1, int(n * std::pow(unit(), power))); }
    bool chance(double p) { return unit() < p; }

private:
    std::uint64_t m_state;
};

struct Surname
{
    QString masculine;
    QString feminine;
};

// Most common first.
const QList<Surname> &surnames();
const QStringList &maleNames();
const QStringList &femaleNames();

// A person's name: surname in the form that matches the first name.
struct PersonName
{
    QString surname;
    QString first;
};
PersonName personName(Rng &rng);

// A book title of at most 50 characters.
QString bookTitle(Rng &rng);
// Street, house (and flat), sometimes a town; at most 50 characters.
QString address(Rng &rng);
// Eight digits, starting with 2 (mobile) or 6 (fixed line).
QString phone(Rng &rng);

} // namespace bench
