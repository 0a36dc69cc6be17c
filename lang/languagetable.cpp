// LanguageTable: the language switch, the font and geometry tables, and reshaping the tables.
#include "languagetable.h"

#include "platform/agenterror.h"
#include "platform/application.h"
#include "platform/languagerange.h"
#include "platform/strconv.h"
#include "platform/ui/propertyaccess.h"

#include <QMetaMethod>

// Switches a form between languages using tables that hold one value per language. A switch saves
// the font and geometry on screen under the language being left, makes the new language active,
// applies its font and form geometry, and walks the word table to put texts on the components. A
// word row is an identifier followed by one text per language, so the language count fixes the row
// length for reading and reshaping alike. Position entries are comma text laid out the same way.
quint8 startLanguage = 0;

// Built on first use, so a component can register at any point of start-up, and never deleted, so
// a destructor that runs late can still remove itself.
QList<LanguageTable *> &instanceList()
{
    // Lives until the process ends.
    static auto *list = new QList<LanguageTable *>;
    return *list;
}

namespace {

const QString FormId = QStringLiteral("%Form%");
// A row identified by this or by HintId is looked up without raising idNotFoundError when it
// matches no component.
const QString ContinuationId = QStringLiteral("\"");
const QString HintId = QStringLiteral("\".Hint");

const char *const GeometryNames[] = {"Left", "Top", "Width", "Height"};

bool confirmed(const QString &question)
{
    return Application::messageBox(question, MessageIcon::Question, MessageButtons::YesNo)
        == MessageResult::Yes;
}

// False when the user answers No; any other answer goes on.
bool dropConfirmed(const QString &question)
{
    if (Application::messageBox(question, MessageIcon::Warning, MessageButtons::YesNo)
        != MessageResult::No)
        return true;
    Application::messageBox(QStringLiteral("Cancelled."), MessageIcon::None, MessageButtons::Ok);
    return false;
}

// Items 2 and after of a geometry entry differ from item 1.
bool valuesDiffer(const QStringList &items)
{
    // Item 0 is the name, so an entry with a single language value gives false.
    for (int k = 2; k < items.size(); ++k) {
        if (items.at(k) != items.at(1))
            return true;
    }
    return false;
}

// Turns an index outside the list into a ListError that callers can catch, which Qt's own element
// access does not do.
QString &itemAt(QStringList &list, int index)
{
    if (index < 0 || index >= list.size())
        throw ListError(index);
    return list[index];
}

const QString &itemAt(const QStringList &list, int index)
{
    if (index < 0 || index >= list.size())
        throw ListError(index);
    return list.at(index);
}

} // namespace

LanguageTable::LanguageTable(QObject *owner)
    : QObject(owner)
{
    instanceList().append(this);
}

LanguageTable::~LanguageTable()
{
    instanceList().removeOne(this);
}

QString LanguageTable::about() const
{
    return QStringLiteral("3.61");
}

void LanguageTable::setDefaultLanguage(quint8 language)
{
    if (language >= m_languages) {
        showLanguageOutOfRange();
        return;
    }
    if (language == m_defaultLanguage)
        return;
    m_defaultLanguage = language;
    // Repeats the switch for the language on show, since its empty texts may now fall back to
    // other entries.
    setActiveLanguage(m_activeLanguage);
}

void LanguageTable::setDefaultEnabled(bool enabled)
{
    if (enabled == m_defaultEnabled)
        return;
    m_defaultEnabled = enabled;
    setActiveLanguage(m_activeLanguage);
}

// A handler can veto the switch before anything is touched. A ListError from a word table that is
// cut short passes through here after the font and the active language have changed, and
// afterLanguageChanged is then not emitted.
void LanguageTable::setActiveLanguage(quint8 language)
{
    if (language >= m_languages) {
        showLanguageOutOfRange();
        return;
    }
    bool allowIt = true;
    emit beforeLanguageChange(language, allowIt);
    if (!allowIt)
        return;

    QObject *owner = form();
    // Saving must come before m_activeLanguage changes: storeFont and storePositions write to the
    // slot of that language, so later they would overwrite the new language's values with the old
    // ones.
    storeFont();
    storePositions(owner, -1);
    for (QObject *component : owner->children()) {
        if (!component->objectName().isEmpty())
            storePositions(component, 0);
    }
    m_activeLanguage = language;
    applyFont();
    int formIndex = -1;
    applyPositions(owner, formIndex);
    translateForm();
    emit afterLanguageChanged(m_activeLanguage);
}

// Applies the text table, row by row, to the form's caption and its components.
void LanguageTable::translateForm()
{
    QObject *owner = form();
    // One identifier plus a text per language: with two languages, rows start at entries 0, 3, 6
    // and so on.
    const int rowLength = m_languages + 1;
    int i = 0;
    while (i < m_words.size()) {
        QObject *component = nullptr;
        try {
            const QString &id = m_words.at(i);
            if (id == FormId) {
                // A row cut short here leaves the switch.
                if (PropertyAccess::has(owner, QStringLiteral("Caption")))
                    PropertyAccess::write(owner, QStringLiteral("Caption"), rowText(i));
                i += rowLength;
                continue;
            }
            component = findComponent(id);
        } catch (const ListError &) {
            throw;
        } catch (const std::exception &) {
            i = 99999;
            continue;
        }
        if (!component) {
            i += rowLength;
            continue;
        }
        const int start = i;
        try {
            // The component moves i past the rows it uses. After a failure i goes back to start,
            // so the step below still advances by one row and the loop cannot stall.
            translateComponent(component, i);
        } catch (const std::exception &) {
            i = start;
        }
        // A component that consumed nothing, or failed, is passed by its identifier row.
        if (i <= start)
            i = start + rowLength;
    }
}

// On a miss, an idNotFoundError handler may put another name into res, which then gets one more
// lookup. If the name is left alone the result is null and translateForm skips the row.
QObject *LanguageTable::findComponent(const QString &name) const
{
    QObject *component = PropertyAccess::findComponent(form(), name);
    if (component || name == ContinuationId || name.compare(HintId, Qt::CaseInsensitive) == 0)
        return component;
    QString res = name;
    emit const_cast<LanguageTable *>(this)->idNotFoundError(name, res);
    if (res == name)
        return nullptr;
    return PropertyAccess::findComponent(form(), res);
}

// The 1 steps over the identifier: for row 3 with language 1 active the text is entry 5, and with
// default language 0 the fallback is entry 4. The fallback is returned even when it is empty too.
QString LanguageTable::rowText(int row) const
{
    const QString &text = itemAt(m_words, row + m_activeLanguage + 1);
    if (text.isEmpty() && m_defaultEnabled)
        return itemAt(m_words, row + m_defaultLanguage + 1);
    return text;
}

void LanguageTable::setWords(const QStringList &words)
{
    m_words = words;
}

void LanguageTable::setDoNot(const QStringList &names)
{
    m_doNot = names;
}

void LanguageTable::setPositions(const QStringList &positions)
{
    m_positions = positions;
}

void LanguageTable::setCharSets(const QStringList &charSets)
{
    m_charSets = charSets;
}

// Leaves out values that equal those of a new component, but lists Languages regardless. The order
// matters when loading: ActiveLanguage is checked against the language count, and setLanguages
// reshapes whatever word rows are already present.
QStringList LanguageTable::storedPropertyNames() const
{
    QStringList names;
    if (isSignalConnected(QMetaMethod::fromSignal(&LanguageTable::beforeLanguageChange)))
        names << QStringLiteral("BeforeLanguageChange");
    if (isSignalConnected(QMetaMethod::fromSignal(&LanguageTable::afterLanguageChanged)))
        names << QStringLiteral("AfterLanguageChanged");
    if (isSignalConnected(QMetaMethod::fromSignal(&LanguageTable::idNotFoundError)))
        names << QStringLiteral("IdNotFoundError");
    if (m_defaultLanguage != 0)
        names << QStringLiteral("DefaultLanguage");
    if (m_defaultEnabled)
        names << QStringLiteral("DefaultEnabled");
    names << QStringLiteral("Languages");
    if (m_activeLanguage != 0)
        names << QStringLiteral("ActiveLanguage");
    if (!m_words.isEmpty())
        names << QStringLiteral("Words");
    if (!m_doNot.isEmpty())
        names << QStringLiteral("DoNot");
    if (m_switchPositions != SwitchPositions::None)
        names << QStringLiteral("SwitchPositions");
    if (!m_positions.isEmpty())
        names << QStringLiteral("Positions");
    if (!m_charSets.isEmpty())
        names << QStringLiteral("CharSets");
    return names;
}

void LanguageTable::beginLoad()
{
    m_loading = true;
}

// The stored ActiveLanguage gives way to startLanguage here, except in a designer, where it stays.
void LanguageTable::loaded()
{
    m_loading = false;
    if (!m_designing)
        setActiveLanguage(startLanguage);
}

void LanguageTable::setDesigning(bool designing)
{
    m_designing = designing;
}

// Saves name and character set for the active language, for example "Arial,0". Missing entries are
// first filled with the same text, so a language not yet shown starts from the present font.
void LanguageTable::storeFont()
{
    QObject *owner = form();
    if (!PropertyAccess::has(owner, QStringLiteral("Font"))
        || !PropertyAccess::has(owner, QStringLiteral("Font.Name"))
        || !PropertyAccess::has(owner, QStringLiteral("Font.CharSet")))
        return;
    const QString text = PropertyAccess::read(owner, QStringLiteral("Font.Name")).toString()
        + QLatin1Char(',')
        + QString::number(PropertyAccess::read(owner, QStringLiteral("Font.CharSet")).toInt());
    while (m_charSets.size() < m_languages)
        m_charSets.append(text);
    itemAt(m_charSets, m_activeLanguage) = text;
}

void LanguageTable::applyFont()
{
    if (m_activeLanguage >= m_charSets.size())
        return;
    const QString &entry = m_charSets.at(m_activeLanguage);
    const int comma = entry.indexOf(QLatin1Char(','));
    const QString faceName = comma < 0 ? QString() : entry.left(comma);
    // Without a comma, indexOf gives -1, so the whole entry is read as the character set and the
    // name stays empty.
    const int charSet = strToInt(entry.mid(comma + 1, 999));

    QObject *owner = form();
    if (!PropertyAccess::has(owner, QStringLiteral("Font")))
        return;
    if (PropertyAccess::has(owner, QStringLiteral("Font.Name")))
        PropertyAccess::write(owner, QStringLiteral("Font.Name"), faceName);
    if (PropertyAccess::has(owner, QStringLiteral("Font.CharSet")))
        PropertyAccess::write(owner, QStringLiteral("Font.CharSet"), charSet);
}

// The comma is part of the key: without it "edit1" would also match the entry of "edit10". Object
// names are lowered because positionEntry compares case-sensitively.
static QString positionKey(const QObject *object, int index)
{
    if (index == -1)
        return QStringLiteral("%Form%,");
    return object->objectName().toLower() + QLatin1Char(',');
}

int LanguageTable::positionEntry(const QString &key) const
{
    // Searching from the end lets the last of several entries with the same key count.
    for (int i = m_positions.size() - 1; i >= 0; --i) {
        if (m_positions.at(i).startsWith(key))
            return i;
    }
    return -1;
}

void LanguageTable::storePositions(QObject *object, int index)
{
    if (m_switchPositions == SwitchPositions::None || (m_switchPositions == SwitchPositions::ControlsOnly && index == -1))
        return;
    const QString key = positionKey(object, index);
    QStringList parts;
    for (const char *name : GeometryNames) {
        const QString property = QLatin1String(name);
        parts << (PropertyAccess::has(object, property)
                      ? QString::number(PropertyAccess::read(object, property).toInt())
                      : QString());
    }
    const QString value = parts.join(QLatin1Char('.'));
    if (value == QLatin1String("..."))
        return;

    const int entry = positionEntry(key);
    if (entry >= 0) {
        QStringList items = splitCommaText(m_positions.at(entry));
        // An entry can be short of items, for instance after the language count was raised, which
        // extends the word rows but not the positions.
        while (items.size() < m_languages + 1)
            items.append(QString());
        itemAt(items, m_activeLanguage + 1) = value;
        m_positions[entry] = items.join(QLatin1Char(','));
        return;
    }
    QStringList values;
    for (int n = 0; n < m_languages; ++n)
        values << value;
    m_positions.append(key + values.join(QLatin1Char(',')));
}

void LanguageTable::applyPositions(QObject *object, int &index)
{
    if (m_switchPositions == SwitchPositions::None || (m_switchPositions == SwitchPositions::ControlsOnly && index == -1))
        return;
    const int entry = positionEntry(positionKey(object, index));
    if (entry < 0)
        return;
    const QStringList items = splitCommaText(m_positions.at(entry));
    if (m_activeLanguage + 1 >= items.size())
        return;
    // The added point closes the fourth number like the others: "10.20.100.21." yields 10, 20, 100
    // and 21 in turn. An item with fewer than four parts runs out of points and raises
    // AssertionFailed.
    QString rest = items.at(m_activeLanguage + 1) + QLatin1Char('.');
    for (const char *name : GeometryNames) {
        const int point = rest.indexOf(QLatin1Char('.'));
        if (point < 0)
            throw AssertionFailed();
        const QString property = QLatin1String(name);
        // Parts are converted just for properties the object has, so a gap left by storePositions
        // is not parsed.
        if (PropertyAccess::has(object, property))
            PropertyAccess::write(object, property, strToInt(rest.left(point)));
        rest.remove(0, point + 1);
    }
}

// Splits at commas and at blanks: "a b,c" gives three items, and "a,,b" has an empty one in the
// middle. A comma at the very end adds no item.
QStringList LanguageTable::splitCommaText(const QString &text)
{
    // Blanks are the control characters and the space.
    const auto blank = [&](int i) { return i < text.size() && text.at(i).unicode() <= u' '; };
    QStringList items;
    int i = 0;
    while (blank(i))
        ++i;
    while (i < text.size()) {
        QString item;
        if (text.at(i) == QLatin1Char('"')) {
            // Quoted: runs to the matching quote; a doubled quote stands for one.
            ++i;
            while (i < text.size()) {
                if (text.at(i) == QLatin1Char('"')) {
                    if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text.at(i++);
            }
        } else {
            const int start = i;
            // A quote inside an unquoted item is kept as an ordinary character.
            while (i < text.size() && !blank(i) && text.at(i) != QLatin1Char(','))
                ++i;
            item = text.mid(start, i - start);
        }
        items.append(item);
        while (blank(i))
            ++i;
        if (i < text.size() && text.at(i) == QLatin1Char(',')) {
            ++i;
            while (blank(i))
                ++i;
        }
    }
    return items;
}

// Asks before texts are lost, unless a form is loading. m_languages is set last, because until the
// rows are reshaped the table still has the old row length.
void LanguageTable::setLanguages(quint8 count)
{
    const quint8 n = m_languages;
    const quint8 m = count;
    if (m == n)
        return;
    if (m < n) {
        if (!m_loading) {
            if (m == 0) {
                Application::messageBox(QStringLiteral("You have to provide at least 1 language."),
                                        MessageIcon::Information, MessageButtons::Ok);
                return;
            }
            if (m_activeLanguage >= m) {
                if (!confirmed(QStringLiteral("You are decreasing the number of languages.\n"
                                              "Entries for the removed language will be lost.\n"
                                              "The currently displayed language will be deleted, too.\n"
                                              "\n"
                                              "Do you really want to continue?")))
                    return;
                // Leaves the language about to go while the rows are still whole, since the switch
                // reads them by the old length.
                setActiveLanguage(0);
            } else if (!confirmed(QStringLiteral("You are decreasing the number of languages.\n"
                                                 "Entries for the removed language will be lost.\n"
                                                 "\n"
                                                 "Continue?"))) {
                return;
            }
        }
        removeLanguages(n, m);
    } else {
        addLanguages(n, m);
    }
    m_languages = m;
}

// Rows are located from the end of the table, n + 1 entries each.
void LanguageTable::removeLanguages(quint8 n, quint8 m)
{
    // Going from the last row to the first keeps the indices of the remaining rows valid. From
    // three languages to two, eight entries give r = 4 and then 0, which removes entries 7 and 3.
    // For an empty table r starts below zero and nothing happens.
    for (int r = m_words.size() - n - 1; r >= 0; r -= n + 1) {
        for (int k = 0; k < n - m; ++k)
            m_words.removeAt(r + m + 1);
    }
}

void LanguageTable::addLanguages(quint8 n, quint8 m)
{
    for (int r = m_words.size() - n - 1; r >= 0; r -= n + 1) {
        // New texts go behind the row's last one: from two languages to three, six entries get a
        // "?" at 6 and then at 3. The mark is not empty, so rowText returns it instead of the
        // default language's text.
        for (int k = 0; k < m - n; ++k)
            m_words.insert(r + n + 1, QStringLiteral("?"));
    }
}

void LanguageTable::setSwitchPositions(SwitchPositions value)
{
    if (value == m_switchPositions)
        return;
    if (value == SwitchPositions::None) {
        for (int i = m_positions.size() - 1; i >= 0; --i) {
            if (!m_loading && valuesDiffer(splitCommaText(m_positions.at(i)))
                && !dropConfirmed(QStringLiteral("You are going to drop the positions.\n"
                                                 "Currently different values are stored for each language,\n"
                                                 "Do you want to drop these values?")))
                return;
        }
        // Reached once no question was refused. Nothing is removed earlier, so a single No keeps
        // both the mode and all positions.
        m_positions.clear();
    } else if (value == SwitchPositions::ControlsOnly && m_switchPositions == SwitchPositions::FormAndControls) {
        for (int i = 0; i < m_positions.size(); ++i) {
            if (!m_positions.at(i).startsWith(QLatin1String("%Form%,")))
                continue;
            if (!m_loading && valuesDiffer(splitCommaText(m_positions.at(i)))
                && !dropConfirmed(QStringLiteral("You are going to drop the positions for the form.\n"
                                                 "Currently different values are stored for each language.\n"
                                                 "Do you want to drop these values?")))
                return;
            // Drops the form's entry and keeps those of the controls, which the new mode still
            // uses.
            m_positions.removeAt(i);
            break;
        }
    }
    m_switchPositions = value;
}
