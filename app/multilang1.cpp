// The agent window's language settings: English (0) and Icelandic (1).
#include "multilang1.h"

#include "lang/MLang.h"

// Fills the language component with the window's captions in two languages, the components it must
// leave alone and a font entry for each language. The setters have to stand between beginLoad and
// Loaded, which ends the loading state.
void loadMultiLang1(TMultiLang *multiLang)
{
    multiLang->beginLoad();
    multiLang->setDefaultEnabled(true);
    multiLang->setLanguages(2);
    // The list runs in threes: component name, English text, Icelandic text. Leaving one out
    // shifts every entry after it.
    multiLang->setWords({
        QStringLiteral("%Form%"), QStringLiteral("FTP Transfer agent..."), QStringLiteral("FTP Skrárflutningur"),
        QStringLiteral("Label1"), QStringLiteral("Host:"), QStringLiteral("FTP Þjónn:"),
        QStringLiteral("Label2"), QStringLiteral("File transferred:"), QStringLiteral("Flutt skrá:"),
        QStringLiteral("Label3"), QStringLiteral("Progress:"), QStringLiteral("Staða flutninga:"),
        QStringLiteral("Button1"), QStringLiteral("Cancel"), QStringLiteral("Hætta við"),
        QStringLiteral("Panel1"), QString(), QString(),
    });
    multiLang->setDoNot({
        QStringLiteral("Edit1"),
        QStringLiteral("Edit2"),
        QStringLiteral("sBar"),
        QStringLiteral("prBar"),
    });
    multiLang->setCharSets({
        QStringLiteral("MS Sans Serif,1"),
        QStringLiteral("MS Sans Serif,1"),
    });
    multiLang->Loaded();
}
