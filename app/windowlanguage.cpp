// The agent window's language settings: English (0) and Icelandic (1).
#include "windowlanguage.h"

#include "windowsettings.h"

#include "lang/formtranslator.h"

// Hands the translator its whole configuration in one bracket, from beginLoad() to loaded(), with
// the language count, word table and lists set in between.
void loadWindowLanguage(FormTranslator *translator)
{
    translator->beginLoad();
    translator->setDefaultEnabled(true);
    translator->setLanguages(WindowLanguages);
    // The list is flat, three strings to a row: component name, then the text for language 0 and
    // for language 1. Dropping one string would shift every later row.
    translator->setWords({
        QStringLiteral("%Form%"), QStringLiteral("FTP Transfer agent..."), QStringLiteral("FTP Skrárflutningur"),
        QStringLiteral("Label1"), QStringLiteral("Host:"), QStringLiteral("FTP Þjónn:"),
        QStringLiteral("Label2"), QStringLiteral("File transferred:"), QStringLiteral("Flutt skrá:"),
        QStringLiteral("Label3"), QStringLiteral("Progress:"), QStringLiteral("Staða flutninga:"),
        QStringLiteral("Button1"), QStringLiteral("Cancel"), QStringLiteral("Hætta við"),
        QStringLiteral("Panel1"), QString(), QString(),
    });
    translator->setDoNot({
        QStringLiteral("Edit1"),
        QStringLiteral("Edit2"),
        QStringLiteral("sBar"),
        QStringLiteral("prBar"),
    });
    translator->setCharSets({
        QStringLiteral("MS Sans Serif,1"),
        QStringLiteral("MS Sans Serif,1"),
    });
    translator->loaded();
}
