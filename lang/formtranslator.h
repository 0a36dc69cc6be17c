// FormTranslator: the language component that forms carry; applies and collects one component's rows.
#pragma once

#include "languagetable.h"

// Knows the component kinds of the form (lists, memos, radio groups, headers, notebooks, combo
// boxes, file dialogs, menu items, grids) and falls back to Caption and Text for the rest.
class FormTranslator : public LanguageTable
{
    Q_OBJECT

public:
    explicit FormTranslator(QObject *owner);

    void translateComponent(QObject *component, int &row) override;
    void collectComponent(QObject *component, int firstRow, QTableWidget *grid) override;
};
