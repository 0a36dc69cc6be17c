// FormTranslator: applies one component's rows of the text table by its kind, and collects them back.
#include "formtranslator.h"

#include "radiogroup.h"

#include "platform/agenterror.h"
#include "platform/ui/propertyaccess.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>

#include <functional>

namespace {

// Moves texts between a component and rows of a table, in both directions. partsOf() describes a
// component as an ordered list of parts, each with functions that count, read and write its texts.
// translateComponent() walks these parts and takes rows from the table; collectComponent() walks
// the same parts and writes rows to a grid. Rows are matched by position, so both must see the
// parts in one order. A component's first row carries its identifier, the following ones a
// continuation mark or the hint's mark.
const QString ContinuationId = QStringLiteral("\"");
const QString HintId = QStringLiteral("\".Hint");

// How the texts of one part of a component are applied.
enum class Rule {
    Single,  // one text, set
    Items,   // one text per entry; the list keeps its number of entries
    Columns, // one title per column; further columns keep theirs
};

// One part of a component's texts: a single text or a list of them.
struct Part
{
    Rule rule;
    // Evaluated at each call, from the component as it is then. The index given to get and set
    // runs from 0 to count() - 1.
    std::function<int()> count;
    std::function<QString(int)> get;
    std::function<void(int, const QString &)> set;
};

Part single(std::function<QString()> get, std::function<void(const QString &)> set)
{
    // The index is dropped, as it can only be 0.
    return {Rule::Single, [] { return 1; }, [get](int) { return get(); },
            [set](int, const QString &text) { set(text); }};
}

Part named(QObject *component, const QString &name)
{
    // Captures by value: the functions are called after this one has returned, when a reference to
    // name could dangle.
    return single([=] { return PropertyAccess::read(component, name).toString(); },
                  [=](const QString &text) { PropertyAccess::write(component, name, text); });
}

// Lines of a memo: none when it is empty, otherwise one per line break plus one.
QStringList memoLines(const QString &text)
{
    // Splitting an empty string gives one empty line, not none; an empty memo would then take up a
    // row of the table.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

template<typename Memo>
Part memoPart(Memo *memo)
{
    // Nothing is cached: each call splits the memo's current text again, so a line replaced
    // earlier is seen by the next call.
    return {Rule::Items, [=] { return int(memoLines(memo->toPlainText()).size()); },
            [=](int k) { return memoLines(memo->toPlainText()).value(k); },
            [=](int k, const QString &text) {
                QStringList lines = memoLines(memo->toPlainText());
                if (k < lines.size()) {
                    lines[k] = text;
                    memo->setPlainText(lines.join(QLatin1Char('\n')));
                }
            }};
}

Part headerPart(QAbstractItemModel *model, Qt::Orientation orientation, Rule rule)
{
    return {rule,
            [=] {
                // A view without a model counts no titles, so get and set are never called on the
                // null pointer.
                if (!model)
                    return 0;
                return orientation == Qt::Horizontal ? model->columnCount() : model->rowCount();
            },
            [=](int k) { return model->headerData(k, orientation).toString(); },
            [=](int k, const QString &text) { model->setHeaderData(k, orientation, text); }};
}

bool isWindowForm(QObject *component)
{
    auto *widget = qobject_cast<QWidget *>(component);
    return widget && widget->isWindow();
}

// The texts of a component in row order, by its kind; the first kind that matches decides.
QList<Part> partsOf(QObject *component)
{
    if (auto *list = qobject_cast<QListWidget *>(component)) {
        return {{Rule::Items, [=] { return list->count(); },
                 [=](int k) { return list->item(k)->text(); },
                 [=](int k, const QString &text) { list->item(k)->setText(text); }}};
    }
    if (auto *grid = qobject_cast<QTableView *>(component))
        return {headerPart(grid->model(), Qt::Horizontal, Rule::Columns)};
    if (auto *group = qobject_cast<RadioGroup *>(component)) {
        // The caption takes the row with the component's identifier, so the first entry already
        // stands in a continuation row.
        return {named(group, QStringLiteral("Caption")),
                {Rule::Items, [=] { return group->count(); }, [=](int k) { return group->item(k); },
                 [=](int k, const QString &text) { group->setItem(k, text); }}};
    }
    if (auto *memo = qobject_cast<QPlainTextEdit *>(component))
        return {memoPart(memo)};
    if (auto *memo = qobject_cast<QTextEdit *>(component))
        return {memoPart(memo)};
    if (auto *header = qobject_cast<QHeaderView *>(component))
        return {headerPart(header->model(), header->orientation(), Rule::Items)};
    if (auto *tabs = qobject_cast<QTabWidget *>(component)) {
        return {{Rule::Items, [=] { return tabs->count(); }, [=](int k) { return tabs->tabText(k); },
                 [=](int k, const QString &text) { tabs->setTabText(k, text); }}};
    }
    if (auto *pages = qobject_cast<QStackedWidget *>(component)) {
        // A page's name is its window title.
        return {{Rule::Items, [=] { return pages->count(); },
                 [=](int k) { return pages->widget(k)->windowTitle(); },
                 [=](int k, const QString &text) { pages->widget(k)->setWindowTitle(text); }}};
    }
    if (auto *combo = qobject_cast<QComboBox *>(component)) {
        return {{Rule::Items, [=] { return combo->count(); }, [=](int k) { return combo->itemText(k); },
                 [=](int k, const QString &text) { combo->setItemText(k, text); }}};
    }
    // Before the form kind: a file dialog is a window too.
    if (auto *dialog = qobject_cast<QFileDialog *>(component)) {
        // The title comes first, then all filters in one row, joined by the ";;" at which
        // setNameFilter() splits them again: "Text (*.txt);;All (*)".
        return {single([=] { return dialog->windowTitle(); },
                       [=](const QString &text) { dialog->setWindowTitle(text); }),
                single([=] { return dialog->nameFilters().join(QStringLiteral(";;")); },
                       [=](const QString &text) { dialog->setNameFilter(text); })};
    }
    if (isWindowForm(component))
        return {named(component, QStringLiteral("Caption"))};
    if (qobject_cast<QAction *>(component))
        return {named(component, QStringLiteral("Caption"))};
    // Any other component gives up to two rows, Caption before Text, or none if it has neither
    // property.
    QList<Part> parts;
    if (PropertyAccess::has(component, QStringLiteral("Caption")))
        parts << named(component, QStringLiteral("Caption"));
    if (PropertyAccess::has(component, QStringLiteral("Text")))
        parts << named(component, QStringLiteral("Text"));
    return parts;
}

} // namespace

FormTranslator::FormTranslator(QObject *owner)
    : LanguageTable(owner)
{
}

// row is the index of a cell in the flat word list, not a row number. It comes in at the
// component's first row and leaves just after the last row taken.
void FormTranslator::translateComponent(QObject *component, int &row)
{
    applyPositions(component, row);
    if (row < 0)
        throw AssertionFailed();

    const QStringList &table = words();
    // A row is its identifier followed by one text per language. With 2 languages a row has 3
    // cells; for active language 1 and p = 6 the text is cell 8, so the list needs at least 9
    // cells.
    const int rowLength = languages() + 1;
    int p = row;
    // The table holds the active language's text of the row at p.
    const auto textAhead = [&] { return table.size() > p + activeLanguage() + 1; };
    const auto nextText = [&](QString &text) {
        if (!textAhead())
            return false;
        text = rowText(p);
        p += rowLength;
        return true;
    };
    const auto nextIsHint = [&](QString &text) {
        // Tests the identifier without regard to case. A hint row with an empty text is still
        // passed, but the result is false and the component keeps its hint.
        if (table.size() <= p || table.at(p).toLower() != HintId.toLower())
            return false;
        return nextText(text) && !text.isEmpty();
    };

    auto *combo = qobject_cast<QComboBox *>(component);
    const int selected = combo ? combo->currentIndex() : -1;
    for (const Part &part : partsOf(component)) {
        QString text;
        switch (part.rule) {
        case Rule::Single:
            if (nextText(text))
                part.set(0, text);
            break;
        case Rule::Items: {
            const int n = part.count();
            // An empty list takes no row, just as collectComponent() writes none for it.
            if (!textAhead() || n == 0)
                break;
            int k = 0;
            // The first entry takes its row unchecked, since that row may hold the component's
            // identifier; later ones need the continuation mark. With 3 entries, a named row and
            // one continuation row, entries 0 and 1 get texts and entry 2 is emptied below.
            do {
                if (nextText(text))
                    part.set(k, text);
                ++k;
            } while (p < table.size() && table.at(p) == ContinuationId && k < n);
            for (; k < n; ++k)
                part.set(k, QString());
            break;
        }
        case Rule::Columns: {
            const int columns = part.count();
            if (!textAhead())
                break;
            // Stops at the first row that is not a continuation. With 4 columns and 2 rows,
            // columns 2 and 3 are not touched.
            for (int k = 0; k < columns; ++k) {
                if (nextText(text))
                    part.set(k, text);
                if (!textAhead() || table.at(p) != ContinuationId)
                    break;
            }
            break;
        }
        }
    }
    // Puts back the selection from before the entries were rewritten, -1 meaning none.
    if (combo)
        combo->setCurrentIndex(selected);

    if (PropertyAccess::has(component, QStringLiteral("Hint"))) {
        QString text;
        // No part took a row, so the identifier row is still ahead; its text is read only to get
        // past it to the hint.
        if (p == row)
            nextText(text); // passes the component's own identifier row
        if (nextIsHint(text))
            PropertyAccess::write(component, QStringLiteral("Hint"), text);
    }
    row = p;
}

void FormTranslator::collectComponent(QObject *component, int firstRow, QTableWidget *grid)
{
    storePositions(component, firstRow);
    if (!grid)
        throw AssertionFailed();

    // Takes the column first, unlike the grid's own calls. An existing item is reused; a new one
    // belongs to the grid.
    const auto setCell = [grid](int column, int row, const QString &text) {
        if (QTableWidgetItem *item = grid->item(row, column))
            item->setText(text);
        else
            grid->setItem(row, column, new QTableWidgetItem(text));
    };
    int r = firstRow;
    // Fills row r and appends a blank row at the end for the next text. With 5 rows and r = 4, row
    // 4 is filled, the grid grows to 6 rows and r becomes 5. Each row starts as a continuation;
    // identifiers are put over the mark afterwards.
    const auto addRow = [&](const QString &text) {
        setCell(0, r, ContinuationId);
        setCell(activeLanguage() + 1, r, text);
        ++r;
        const int m = grid->rowCount();
        grid->setRowCount(m + 1);
        for (int column = 0; column < grid->columnCount(); ++column)
            setCell(column, m, QString());
    };

    for (const Part &part : partsOf(component)) {
        const int count = part.count();
        for (int k = 0; k < count; ++k)
            addRow(part.get(k));
    }
    const bool isOwnForm = component == form();
    // Lasts only for the component that is form(); for another window the object name replaces it
    // at the end.
    if (isWindowForm(component) && !qobject_cast<QFileDialog *>(component) && r > firstRow)
        setCell(0, firstRow, QStringLiteral("%Form%"));

    if (PropertyAccess::has(component, QStringLiteral("Hint"))) {
        const QString hint = PropertyAccess::read(component, QStringLiteral("Hint")).toString();
        // A component with only a hint needs an empty row for its identifier, which would
        // otherwise overwrite the hint's mark. translateComponent() passes this row before it
        // looks for the hint.
        if (r == firstRow && !hint.isEmpty())
            addRow(QString());
        if (!hint.isEmpty()) {
            addRow(hint);
            // addRow() has already moved r on, so the hint is in the row before it.
            setCell(0, r - 1, HintId);
        }
    }
    // The form being edited keeps "%Form%", the identifier the switch knows its caption by.
    if (r > firstRow && !isOwnForm)
        setCell(0, firstRow, component->objectName());
}
