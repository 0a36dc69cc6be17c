// The message of a language beyond a language table's languages.
#include "languagerange.h"

#include "application.h"

void showLanguageOutOfRange()
{
    Application::messageBox(QStringLiteral("Value must not be higher than\n"
                                           "number of available languages."),
                            MessageIcon::Information, MessageButtons::Cancel);
}
