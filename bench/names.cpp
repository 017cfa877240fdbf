/*
 * Builds random Latvian people, book titles, addresses and phone numbers out of fixed word lists.
 * Each list is a function-local static, split from one literal on first use and only read
 * afterwards, so references into it stay valid. Randomness comes solely from the caller's Rng,
 * which each draw advances. An added draw, or a list of another length, therefore changes what the
 * same seed yields from that point on.
 */
#include "bench/names.h"

namespace bench {

namespace {

// Runs of spaces count as one separator, so the space ending each piece of a literal can't create
// an empty word. Leaving that space out would fuse the words on either side of the break. An entry
// can't contain a space itself, hence the underscores in the subtitles and the bars between
// streets.
QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

// Works on its own copy, so a noun taken from a shared list keeps its lower case there.
QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Every entry is equally likely. The list must not be empty, as below() takes a remainder by its
// size. The result refers into the list, which must outlive it.
template <typename List>
const auto &pick(Rng &rng, const List &list)
{
    return list[rng.below(int(list.size()))];
}

} // namespace

const QList<Surname> &surnames()
{
    // masculine/feminine; a single form serves both
    static const QList<Surname> list = [] {
        const QStringList pairs = words(
            "Bērziņš/Bērziņa Kalniņš/Kalniņa Ozoliņš/Ozoliņa Jansons/Jansone Ozols/Ozola Liepiņš/Liepiņa "
            "Krūmiņš/Krūmiņa Balodis/Balode Eglītis/Eglīte Zariņš/Zariņa Pētersons/Pētersone Vītols/Vītola "
            "Kļaviņš/Kļaviņa Kārkliņš/Kārkliņa Vanags/Vanaga Jēkabsons/Jēkabsone Lapiņš/Lapiņa Siliņš/Siliņa "
            "Āboliņš/Āboliņa Strazdiņš/Strazdiņa Lācis/Lāce Lūsis/Lūse Zālītis/Zālīte Kalējs/Kalēja "
            "Sproģis/Sproģe Grīnbergs/Grīnberga Šteins/Šteina Skujiņš/Skujiņa Zvaigzne Roze Kalns/Kalna "
            "Priede Liepa Skuja Sīlis/Sīle Rozītis/Rozīte Krastiņš/Krastiņa Dzenis/Dzene Bite Caune "
            "Dūmiņš/Dūmiņa Freimanis/Freimane Birznieks/Birzniece Kalnietis/Kalniete Mežulis/Mežule "
            "Āboltiņš/Āboltiņa Cīrulis/Cīrule Sniķeris/Sniķere Ķiploks/Ķiploka Ziediņš/Ziediņa "
            "Puriņš/Puriņa Vilks/Vilka Zaķis/Zaķe Ivanovs/Ivanova Petrovs/Petrova Kuzņecovs/Kuzņecova "
            "Smirnovs/Smirnova Popovs/Popova Vasiļjevs/Vasiļjeva Jakovļevs/Jakovļeva Romanovskis/Romanovska "
            "Kazāks/Kazāka Millers/Millere Šmits/Šmite Bērzs/Bērza Ezeriņš/Ezeriņa Pauliņš/Pauliņa "
            "Mednis/Medne Avotiņš/Avotiņa Auziņš/Auziņa Ozolnieks/Ozolniece Rudzītis/Rudzīte "
            "Miezītis/Miezīte Gulbis/Gulbe Žagars/Žagare Strautiņš/Strautiņa Zeltiņš/Zeltiņa Dambis/Dambe "
            "Bērtulis/Bērtule Jurevičs/Jureviča Cālītis/Cālīte Mālnieks/Mālniece Laiviņš/Laiviņa "
            "Ģērmanis/Ģērmane Šķēle Ķēniņš/Ķēniņa Ūdris/Ūdre Čakste Gailis/Gaile Melderis/Meldere "
            "Štrāls/Štrāle Poriņš/Poriņa Bušs/Buša Treimanis/Treimane Vēveris/Vēvere "
            "Kurzemnieks/Kurzemniece Vilciņš/Vilciņa Ceriņš/Ceriņa Tīrums/Tīruma Pakalns/Pakalne "
            "Kronbergs/Kronberga Upītis/Upīte Ērglis/Ērgle Apinis/Apine Bondars/Bondare "
            "Lejnieks/Lejniece Augstkalns/Augstkalne Dreimanis/Dreimane Plūme Ločmelis/Ločmele "
            "Gaujēns/Gaujēna Rubenis/Rubene Ieviņš/Ieviņa Ņikitins/Ņikitina Ēlerts/Ēlerte");
        QList<Surname> out;
        for (const QString &pair : pairs) {
            // "Lācis/Lāce" gives two forms; "Roze" has no slash and splits into one part, which is
            // then both first() and last().
            const QStringList forms = pair.split(u'/');
            out.append({forms.first(), forms.last()});
        }
        return out;
    }();
    return list;
}

const QStringList &maleNames()
{
    static const QStringList list = words(
        "Jānis Andris Pēteris Juris Māris Aivars Edgars Mārtiņš Kārlis Artūrs Roberts Raivis Uldis Gatis "
        "Guntis Valdis Ēriks Oskars Reinis Krišjānis Rūdolfs Dāvis Ģirts Ivars Imants Jurģis Kristaps Lauris "
        "Miķelis Normunds Olafs Pauls Rihards Sandis Toms Uģis Vilis Zigmārs Ēvalds Aleksandrs Dmitrijs "
        "Sergejs Agris Aigars Arnis Armands Egils Gints Ilmārs Intars Kaspars Linards Mareks Niks Ojārs "
        "Raimonds Rolands Valters Viesturs Žanis");
    return list;
}

const QStringList &femaleNames()
{
    static const QStringList list = words(
        "Anna Līga Ilze Inese Kristīne Laura Dace Inga Ieva Zane Agnese Sanita Baiba Māra Gunta Evija Elīna "
        "Dārta Katrīna Marta Sintija Solvita Vija Rūta Ērika Ināra Anete Madara Sigita Dzintra Aija Ligita "
        "Lūcija Zeltīte Maija Vēsma Antra Indra Ance Beāte Emīlija Alise Lāsma Rasma Skaidrīte Velta Zenta "
        "Ārija Gunda Helēna Iveta Jolanta Kitija Ludmila Natālija Olga Renāte Silvija Tatjana Žanete");
    return list;
}

PersonName personName(Rng &rng)
{
    const bool female = rng.chance(0.55);
    // A power above 1 favours the front: a draw of 0.5 becomes 0.5^1.8, about 0.29, so half of all
    // people share the first 29% of the surnames. List order thus sets how common a name is.
    const Surname &s = surnames()[rng.skewed(int(surnames().size()), 1.8)];
    // The same flag picks this list and the surname's form, which keeps the two in agreement. The
    // milder power, 1.4, spreads first names more evenly.
    const QStringList &first = female ? femaleNames() : maleNames();
    return {female ? s.feminine : s.masculine, first[rng.skewed(int(first.size()), 1.4)]};
}

QString bookTitle(Rng &rng)
{
    // Adjectives must agree with their noun's gender, so each gender has its own pair of lists.
    // They are drawn from separately and need not match in length or order.
    static const QStringList adjFem = words(
        "Zaļā Baltā Klusā Sarkanā Tālā Pēdējā Mūžīgā Vecā Jaunā Dziļā Saulainā Melnā Zilā Mīļā Svešā Lielā "
        "Mazā Dzimtā Aizmirstā Noslēpumainā Rūgtā Saldā Skaistā Vientuļā Pirmā Otrā Trešā Gudrā");
    static const QStringList adjMasc = words(
        "Zaļais Baltais Klusais Sarkanais Tālais Pēdējais Mūžīgais Vecais Jaunais Dziļais Melnais Zilais "
        "Mīļais Svešais Lielais Mazais Dzimtais Aizmirstais Noslēpumainais Rūgtais Saldais Skaistais "
        "Vientuļais Pirmais Otrais Trešais Gudrais");
    // The ending doesn't settle the gender: "nakts", "sirds", "pils" and "balss" end in -s yet are
    // feminine. A word put in the wrong list would get a mismatched adjective.
    static const QStringList nounFem = words(
        "zeme upe jūra dziesma pasaka vasara ziema nakts diena māja iela sirds zvaigzne dvēsele dzīve "
        "mīlestība pils vēstule grāmata taka pļava vētra liepa egle sala osta robeža atmiņa ēna gaisma balss "
        "pasaule vārna lapsa meitene māte dzimtene līgava saule laiva vieta stunda sēta");
    static const QStringList nounMasc = words(
        "mežs ezers kalns ceļš vējš sapnis laiks dārzs krasts zirgs putns mēness akmens lietus gads brālis "
        "tēvs ceļinieks kuģis zvans ozols bērzs kaķis suns vilks lācis karalis dēls puisis ceļojums noslēpums "
        "stāsts rīts vakars pavasaris rudens zieds tilts tornis ugunskurs");
    static const QStringList genitive = words(
        "Jūras Saules Mēness Dzīves Zemes Vēja Meža Upes Nakts Rīgas Kurzemes Vidzemes Latgales Zemgales "
        "Laika Sapņu Dvēseles Sirds Pavasara Rudens Ziemas Vasaras Mīlestības Ezera Kalna Daugavas Gaujas "
        "Dzimtenes Bērnības Jaunības Kara Miera Pilsētas Lauku Vecmāmiņas Tēva Mātes Zvaigžņu Putnu Ziedu");
    static const QStringList subtitle = words(
        ":_romāns :_stāsti :_dzejoļi :_pasakas :_atmiņas :_vēsture :_esejas :_luga _II _III :_noveles");

    QString title;
    const auto anyNoun = [&] { return rng.chance(0.5) ? pick(rng, nounFem) : pick(rng, nounMasc); };
    switch (rng.below(4)) {
    case 0: title = pick(rng, adjFem) + u' ' + pick(rng, nounFem); break;
    case 1: title = pick(rng, adjMasc) + u' ' + pick(rng, nounMasc); break;
    // A genitive keeps its form whatever noun follows, so either gender fits here.
    case 2: title = pick(rng, genitive) + u' ' + anyNoun(); break;
    // Joins two nouns as in "Mežs un upe", with only the first capitalised. They are drawn
    // independently, so both may be the same word.
    default: title = capitalised(anyNoun()) + QStringLiteral(" un ") + anyNoun(); break;
    }
    // The replacement runs on a copy, leaving the shared list intact: ":_romāns" is appended as ":
    // romāns" and "_II" as " II".
    if (rng.chance(0.3))
        title += QString(pick(rng, subtitle)).replace(u'_', u' ');
    // With the present words the longest title has 33 characters, "Noslēpumainais noslēpums:
    // noveles", so the cut matters only if longer ones are added.
    return title.left(50);
}

QString address(Rng &rng)
{
    // Split on bars because the names contain spaces. Unlike words(), this split keeps empty
    // parts, so a doubled or trailing bar would add a nameless street.
    static const QStringList streets = QString::fromUtf8(
        "Brīvības iela|Krišjāņa Barona iela|Tērbatas iela|Elizabetes iela|Ģertrūdes iela|Lāčplēša iela|"
        "Aleksandra Čaka iela|Dzirnavu iela|Avotu iela|Maskavas iela|Slokas iela|Kalnciema iela|Ūdeļu iela|"
        "Vienības gatve|Brīvības gatve|Aspazijas bulvāris|Raiņa bulvāris|Krišjāņa Valdemāra iela|"
        "Pērnavas iela|Bruņinieku iela|Ganību dambis|Jūrmalas gatve|Zemitāna iela|Mūkusalas iela|"
        "Gogoļa iela|Stabu iela|Matīsa iela|Skolas iela|Ausekļa iela|Kuldīgas iela|Daugavgrīvas iela|"
        "Lielvārdes iela|Ķengaraga iela|Purvciema iela|Dzelzavas iela|Ulbrokas iela|Rēznas iela|Salnas iela|"
        "Imantas iela|Anniņmuižas bulvāris|Zolitūdes iela|Nīcgales iela|Ieriķu iela|Gaujas iela|"
        "Ozolciema iela|Dārza iela|Pils iela|Baznīcas iela|Upes iela|Saules iela|Meža iela|Ezera iela")
        .split(u'|');
    static const QStringList towns = words(
        "Jelgava Liepāja Daugavpils Ventspils Valmiera Cēsis Sigulda Ogre Jūrmala Rēzekne Tukums Kuldīga "
        "Talsi Bauska Jēkabpils Madona Smiltene Limbaži Saldus Alūksne");
    // House numbers run from 1 to 150 and lean low: a draw of 0.5 gives index 49, thus house 50.
    QString out = pick(rng, streets) + u' ' + QString::number(1 + rng.skewed(150, 1.6));
    if (rng.chance(0.6))
        out += u'-' + QString::number(1 + rng.below(120));
    // The town is drawn independently of the street, so the pair need not exist in reality.
    if (rng.chance(0.25))
        out += QStringLiteral(", ") + pick(rng, towns);
    return out.left(50);
}

QString phone(Rng &rng)
{
    QString out = rng.chance(0.85) ? QStringLiteral("2") : QStringLiteral("6");
    // Digits are appended as text; u'0' + 7 is the integer 55, which QChar turns into the
    // character 7. Nothing prevents two calls from giving the same number.
    for (int i = 0; i < 7; ++i)
        out += QChar(u'0' + rng.below(10));
    return out;
}

} // namespace bench
