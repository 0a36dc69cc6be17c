// The message of a language beyond a language table's languages, shown by the table and by a run
// without a window alike.
#pragma once

void showLanguageOutOfRange();
