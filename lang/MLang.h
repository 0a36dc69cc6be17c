// TMultiLang: the language component that forms carry; applies and collects one component's rows.
#pragma once

#include "MLBase.h"

// Knows the component kinds of the form (lists, memos, radio groups, headers, notebooks, combo
// boxes, file dialogs, menu items, grids) and falls back to Caption and Text for the rest.
class TMultiLang : public TBaseMultiLang
{
    Q_OBJECT

public:
    explicit TMultiLang(QObject *owner);

    void TranslateComponent(QObject *component, int &row) override;
    void CollectComponent(QObject *component, int firstRow, QTableWidget *grid) override;
};
