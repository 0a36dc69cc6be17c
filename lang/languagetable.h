// LanguageTable: the language table component that switches its owner form between languages.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTableWidget;

// The owner form's texts, font and optionally geometry per language, and the language switch.
// The component acts on its owner (its parent object, a form); the owner's children, in creation
// order, are the form's components.
class LanguageTable : public QObject
{
    Q_OBJECT
    // In the order a form stores and loads them.
    Q_PROPERTY(QString About READ about STORED false)
    Q_PROPERTY(quint8 DefaultLanguage READ defaultLanguage WRITE setDefaultLanguage)
    Q_PROPERTY(bool DefaultEnabled READ defaultEnabled WRITE setDefaultEnabled)
    Q_PROPERTY(quint8 Languages READ languages WRITE setLanguages)
    Q_PROPERTY(quint8 ActiveLanguage READ activeLanguage WRITE setActiveLanguage)
    Q_PROPERTY(QStringList Words READ words WRITE setWords)
    Q_PROPERTY(QStringList DoNot READ doNot WRITE setDoNot)
    Q_PROPERTY(SwitchPositions SwitchPositions READ switchPositions WRITE setSwitchPositions)
    Q_PROPERTY(QStringList Positions READ positions WRITE setPositions)
    Q_PROPERTY(QStringList CharSets READ charSets WRITE setCharSets)

public:
    // Which geometry follows the language.
    enum class SwitchPositions {
        None,
        ControlsOnly,
        FormAndControls,
    };
    Q_ENUM(SwitchPositions)

    // owner is the form the component acts on.
    explicit LanguageTable(QObject *owner);
    ~LanguageTable() override;

    // The version shown in a designer; it cannot be written.
    QString about() const;
    quint8 defaultLanguage() const { return m_defaultLanguage; }
    void setDefaultLanguage(quint8 language);
    bool defaultEnabled() const { return m_defaultEnabled; }
    void setDefaultEnabled(bool enabled);
    quint8 languages() const { return m_languages; }
    void setLanguages(quint8 count);
    quint8 activeLanguage() const { return m_activeLanguage; }
    // The language switch; runs in full also for the language already shown.
    void setActiveLanguage(quint8 language);
    const QStringList &words() const { return m_words; }
    void setWords(const QStringList &words);
    const QStringList &doNot() const { return m_doNot; }
    void setDoNot(const QStringList &names);
    SwitchPositions switchPositions() const { return m_switchPositions; }
    void setSwitchPositions(SwitchPositions value);
    const QStringList &positions() const { return m_positions; }
    void setPositions(const QStringList &positions);
    const QStringList &charSets() const { return m_charSets; }
    void setCharSets(const QStringList &charSets);

    // The properties a form stores, in their stored order, by the storage rules.
    QStringList storedPropertyNames() const;

    // Loading state: between beginLoad() and loaded() the form's stored properties are being
    // applied; the setters then ask nothing.
    void beginLoad();
    bool isLoading() const { return m_loading; }
    // The form has been loaded: leaves the loading state and, unless designing, switches to
    // startLanguage.
    virtual void loaded();
    // The form is open in a designer.
    bool isDesigning() const { return m_designing; }
    void setDesigning(bool designing);

    // The form the component acts on.
    QObject *form() const { return parent(); }

    void storeFont();
    void applyFont();
    // index -1: object is the form itself.
    void storePositions(QObject *object, int index);
    void applyPositions(QObject *object, int &index);

    // Applies the rows of one component for the active language; row is its identifier entry on
    // entry and the first entry not consumed on return.
    virtual void translateComponent(QObject *component, int &row) = 0;
    // Writes a component's current texts into an editing grid, starting at grid row firstRow.
    virtual void collectComponent(QObject *component, int firstRow, QTableWidget *grid) = 0;

    // Items of an entry of Positions, split by the comma-text rules.
    static QStringList splitCommaText(const QString &text);

signals:
    // Direct connections only: allowIt and result are written back by the handler.
    void beforeLanguageChange(quint8 newLanguage, bool &allowIt);
    void afterLanguageChanged(quint8 newLanguage);
    // A row names no component of the form; result comes in as the name and may be changed to the
    // name of the component to use instead.
    void idNotFoundError(const QString &id, QString &result);

protected:
    // Text of the active language in the row whose identifier is entry row, with the default
    // language standing in for an empty text when DefaultEnabled is on. Raises ListError when
    // the table ends first.
    QString rowText(int row) const;

private:
    void translateForm();
    QObject *findComponent(const QString &name) const;
    void removeLanguages(quint8 from, quint8 to);
    void addLanguages(quint8 from, quint8 to);
    int positionEntry(const QString &key) const;

    quint8 m_defaultLanguage = 0;
    bool m_defaultEnabled = false;
    quint8 m_languages = 2;
    quint8 m_activeLanguage = 0;
    QStringList m_words;
    QStringList m_doNot;
    SwitchPositions m_switchPositions = SwitchPositions::None;
    QStringList m_positions;
    QStringList m_charSets;
    bool m_loading = false;
    bool m_designing = false;
};

// Every live language component, in creation order.
QList<LanguageTable *> &instanceList();
// The language that Loaded switches every form to.
extern quint8 startLanguage;
