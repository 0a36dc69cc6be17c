// The agent window's language settings: its language table's stored properties and word table.
#pragma once

class FormTranslator;

// Loads the stored settings into the agent window's language table as a form load does: the
// properties in their stored order while the component is loading, then loaded(), which shows
// language 0.
void loadWindowLanguage(FormTranslator *translator);
