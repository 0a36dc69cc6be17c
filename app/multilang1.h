// The agent window's language settings: MultiLang1's stored properties and its word table.
#pragma once

class TMultiLang;

// Loads the stored settings into the agent window's MultiLang1 as a form load does: the properties
// in their stored order while the component is loading, then Loaded(), which shows language 0.
void loadMultiLang1(TMultiLang *multiLang);
