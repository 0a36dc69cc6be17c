// The form translation walk: each kind of component, the hint step, and collecting into a grid.
#include "lang/formtranslator.h"
#include "lang/radiogroup.h"
#include "platform/agenterror.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTest>

namespace {

// Builds a form with one component of a chosen kind, gives the translator a flat word list,
// switches the language and compares the texts read back. The list has three words a row: an
// identifier and the texts for language 0 and 1. A component's rows follow each other, with Cont
// as the identifier of its further texts and Hint for its tool tip. makeComponent and textsOf have
// to know the same kinds, since one builds what the other reads. The collecting tests go from the
// component into a grid, and collectThenTranslate feeds that grid back as words.
const QString Cont = QStringLiteral("\"");
// Letter case does not matter here: hintStep_data has a row with .HINT that must work the same.
const QString Hint = QStringLiteral("\".Hint");

// The component under test, named "C1", with known contents.
QObject *makeComponent(const QString &kind, QWidget *form)
{
    QObject *component = nullptr;
    if (kind.startsWith(QLatin1String("listbox"))) {
        auto *list = new QListWidget(form);
        // The digit is the number of entries: listbox5 holds a to e, listbox2 holds a and b, and
        // another name such as listbox0 gives an empty list.
        const int count = kind == QLatin1String("listbox5") ? 5 : kind == QLatin1String("listbox2") ? 2 : 0;
        for (int i = 0; i < count; ++i)
            list->addItem(QString(QLatin1Char('a' + i)));
        component = list;
    } else if (kind == QLatin1String("combo")) {
        auto *combo = new QComboBox(form);
        combo->addItems({"a", "b", "c", "d"});
        // The selection is moved off the first entry, so a translation that refills the entries
        // without restoring it shows up in textsOf.
        combo->setCurrentIndex(2);
        component = combo;
    } else if (kind == QLatin1String("memo")) {
        component = new QPlainTextEdit(QStringLiteral("a\nb\nc"), form);
    } else if (kind == QLatin1String("textedit")) {
        auto *edit = new QTextEdit(form);
        edit->setPlainText(QStringLiteral("a\nb"));
        component = edit;
    } else if (kind == QLatin1String("radio")) {
        auto *group = new RadioGroup(form);
        group->setTitle(QStringLiteral("g"));
        group->setItems({"a", "b", "c"});
        group->setItemIndex(1);
        component = group;
    } else if (kind == QLatin1String("header")) {
        // The header counts its sections from the model's three columns. It does not own the
        // model, so the form is made the parent.
        auto *model = new QStandardItemModel(0, 3, form);
        model->setHorizontalHeaderLabels({"a", "b", "c"});
        auto *header = new QHeaderView(Qt::Horizontal, form);
        header->setModel(model);
        component = header;
    } else if (kind == QLatin1String("grid")) {
        auto *grid = new QTableWidget(2, 3, form);
        // Setting the labels creates the header items. Without them horizontalHeaderItem returns
        // null, and textsOf reads through that pointer.
        grid->setHorizontalHeaderLabels({"a", "b", "c"});
        component = grid;
    } else if (kind == QLatin1String("tabs")) {
        auto *tabs = new QTabWidget(form);
        tabs->addTab(new QWidget, QStringLiteral("a"));
        tabs->addTab(new QWidget, QStringLiteral("b"));
        component = tabs;
    } else if (kind == QLatin1String("stack")) {
        auto *stack = new QStackedWidget(form);
        for (const char *name : {"a", "b"}) {
            auto *page = new QWidget;
            // A stacked widget has no captions for its pages, so the window title of each page
            // holds the text to translate.
            page->setWindowTitle(QLatin1String(name));
            stack->addWidget(page);
        }
        component = stack;
    } else if (kind == QLatin1String("filedialog")) {
        auto *dialog = new QFileDialog(form, QStringLiteral("t"));
        // Set before the other properties, so that they go to Qt's own dialog and the result does
        // not depend on the platform's.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilter(QStringLiteral("All (*)"));
        component = dialog;
    } else if (kind == QLatin1String("action")) {
        component = new QAction(QStringLiteral("a"), form);
    } else if (kind == QLatin1String("groupbox")) {
        component = new QGroupBox(QStringLiteral("g"), form);
    } else if (kind == QLatin1String("lineedit")) {
        component = new QLineEdit(QStringLiteral("e"), form);
    } else if (kind == QLatin1String("button")) {
        component = new QPushButton(QStringLiteral("Cancel"), form);
    } else if (kind == QLatin1String("window")) {
        // The flag makes this a window with a title of its own although the form is its parent.
        auto *window = new QWidget(form, Qt::Window);
        window->setWindowTitle(QStringLiteral("w"));
        component = window;
    }
    // A kind without a branch above ends here. A new kind needs a branch in textsOf too.
    Q_ASSERT(component);
    // The table finds a component by its object name, so the C1 rows fit whatever kind was built.
    component->setObjectName(QStringLiteral("C1"));
    return component;
}

// The texts of the component, as its kind holds them.
QStringList textsOf(QObject *component)
{
    QStringList texts;
    if (auto *list = qobject_cast<QListWidget *>(component)) {
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
    } else if (auto *combo = qobject_cast<QComboBox *>(component)) {
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        // The selection is added as one more text, so that a single list comparison covers it.
        // collectThenTranslate recognises it by the word selected and expects it unchanged.
        texts << QStringLiteral("selected %1").arg(combo->currentIndex());
    } else if (auto *memo = qobject_cast<QPlainTextEdit *>(component)) {
        texts = memo->toPlainText().split(QLatin1Char('\n'));
    } else if (auto *memo = qobject_cast<QTextEdit *>(component)) {
        texts = memo->toPlainText().split(QLatin1Char('\n'));
    } else if (auto *group = qobject_cast<RadioGroup *>(component)) {
        // The caption comes before the items because the table's rows are given in that order.
        texts << group->title() << group->items() << QStringLiteral("selected %1").arg(group->itemIndex());
    } else if (auto *header = qobject_cast<QHeaderView *>(component)) {
        for (int i = 0; i < header->count(); ++i)
            texts << header->model()->headerData(i, Qt::Horizontal).toString();
    } else if (auto *grid = qobject_cast<QTableWidget *>(component)) {
        for (int i = 0; i < grid->columnCount(); ++i)
            texts << grid->horizontalHeaderItem(i)->text();
    } else if (auto *tabs = qobject_cast<QTabWidget *>(component)) {
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
    } else if (auto *stack = qobject_cast<QStackedWidget *>(component)) {
        for (int i = 0; i < stack->count(); ++i)
            texts << stack->widget(i)->windowTitle();
    } else if (auto *dialog = qobject_cast<QFileDialog *>(component)) {
        // nameFilters splits at the double semicolon, so Text (*.txt);;All (*) comes back as two
        // texts.
        texts << dialog->windowTitle() << dialog->nameFilters();
    } else if (auto *action = qobject_cast<QAction *>(component)) {
        texts << action->text();
    } else if (auto *box = qobject_cast<QGroupBox *>(component)) {
        texts << box->title();
    } else if (auto *edit = qobject_cast<QLineEdit *>(component)) {
        texts << edit->text();
    } else if (auto *button = qobject_cast<QPushButton *>(component)) {
        texts << button->text();
    } else if (auto *widget = qobject_cast<QWidget *>(component)) {
        // This cast fits the other widget classes as well, so it has to stay last; placed earlier
        // it would give the window title of a list or a button in place of their own texts.
        texts << widget->windowTitle();
    }
    return texts;
}

// The table's rows for language 0 and 1: identifier, "<text>0", "<TEXT>1" for each text; a
// lower-case l0 in a row stands for an empty language-0 text and so on.
QStringList rows(const QList<QPair<QString, QString>> &rows)
{
    // For example {C1, X} becomes C1, x0, X1, so a text taken from the wrong language differs in
    // both letter case and digit.
    QStringList words;
    for (const auto &row : rows)
        words << row.first << row.second.toLower() + QLatin1Char('0') << row.second + QLatin1Char('1');
    return words;
}

// A form with the component under test and, created after it, a label with a row after its rows.
struct Form
{
    explicit Form(const QString &kind)
    {
        component = makeComponent(kind, &widget);
        label = new QLabel(QStringLiteral("label"), &widget);
        label->setObjectName(QStringLiteral("Label1"));
        // kinds gives the label no hint row, so this tool tip has to survive the switch. In
        // collectThenTranslate it is collected and translated like the component's.
        label->setToolTip(QStringLiteral("tip"));
        translator = new FormTranslator(&widget);
    }

    // Parent of the component and the label, which are deleted with it; the pointers below are
    // borrowed and valid as long as this Form.
    QWidget widget;
    QObject *component;
    QLabel *label;
    FormTranslator *translator;
};

QString cell(const QTableWidget &grid, int column, int row)
{
    const QTableWidgetItem *item = grid.item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

} // namespace

// Qt Test runs a slot with a _data partner once for each row the partner adds, and QFETCH finds
// the values by column name and type, so both must agree with addColumn.
class tst_FormTranslator : public QObject
{
    Q_OBJECT

private slots:
    void kinds_data();
    void kinds();
    void hintStep_data();
    void hintStep();
    void negativeRowAsserts();
    void collectButton();
    void collectOwnFormAsFormRow();
    void collectHintOnly();
    void collectThenTranslate_data();
    void collectThenTranslate();
};

// An empty hint in a row means that the component's tool tip must still be empty after the switch.
void tst_FormTranslator::kinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("hint");

    const QPair<QString, QString> hint{Hint, QStringLiteral("HINT")};
    // Entries that get no row are emptied, not kept: five entries and three rows leave the last
    // two blank.
    QTest::newRow("listbox-more-entries-than-rows")
        << "listbox5" << rows({{"C1", "X"}, {Cont, "Y"}, {Cont, "Z"}})
        << QStringList{"X1", "Y1", "Z1", "", ""} << "";
    // Two entries use up two rows. With Z and W still in front of the Hint row the hint is not
    // applied, yet the label's row behind all of them has to be found.
    QTest::newRow("listbox-fewer-entries-than-rows")
        << "listbox2" << rows({{"C1", "X"}, {Cont, "Y"}, {Cont, "Z"}, {Cont, "W"}, hint})
        << QStringList{"X1", "Y1"} << "";
    // The C1 row finds no entry to fill, but it still counts as the component's row and the hint
    // after it is applied.
    QTest::newRow("listbox-empty") << "listbox0" << rows({{"C1", "X"}, hint}) << QStringList{} << "HINT1";
    QTest::newRow("listbox-hint-after-items")
        << "listbox2" << rows({{"C1", "X"}, {Cont, "Y"}, hint}) << QStringList{"X1", "Y1"} << "HINT1";
    // The fourth entry has no row and becomes empty, while index 2 stays selected although the
    // text at that index changes.
    QTest::newRow("combo-keeps-selection")
        << "combo" << rows({{"C1", "X"}, {Cont, "Y"}, {Cont, "Z"}})
        << QStringList{"X1", "Y1", "Z1", "", "selected 2"} << "";
    QTest::newRow("memo-lines") << "memo" << rows({{"C1", "X"}, {Cont, "Y"}}) << QStringList{"X1", "Y1", ""} << "";
    QTest::newRow("rich-memo-lines") << "textedit" << rows({{"C1", "X"}}) << QStringList{"X1", ""} << "";
    QTest::newRow("radio-caption-then-items")
        << "radio" << rows({{"C1", "G"}, {Cont, "X"}, {Cont, "Y"}})
        << QStringList{"G1", "X1", "Y1", "", "selected 1"} << "";
    QTest::newRow("header-sections") << "header" << rows({{"C1", "X"}, {Cont, "Y"}}) << QStringList{"X1", "Y1", ""}
                                     << "";
    // A grid column without a row keeps its label, here c, whereas a header section in the same
    // position is emptied.
    QTest::newRow("grid-columns") << "grid" << rows({{"C1", "X"}, {Cont, "Y"}}) << QStringList{"X1", "Y1", "c"}
                                  << "";
    QTest::newRow("grid-more-rows-than-columns")
        << "grid" << rows({{"C1", "X"}, {Cont, "Y"}, {Cont, "Z"}, {Cont, "W"}})
        << QStringList{"X1", "Y1", "Z1"} << "";
    QTest::newRow("notebook-tabs") << "tabs" << rows({{"C1", "X"}, {Cont, "Y"}}) << QStringList{"X1", "Y1"} << "";
    QTest::newRow("notebook-pages") << "stack" << rows({{"C1", "X"}}) << QStringList{"X1", ""} << "";
    // Written out in full because rows would put a digit after the filter text, where both filters
    // share one cell.
    QTest::newRow("save-dialog-title-then-filter")
        << "filedialog" << QStringList{"C1", "t0", "Title", Cont, "f0", "Text (*.txt);;All (*)"}
        << QStringList{"Title", "Text (*.txt)", "All (*)"} << "";
    QTest::newRow("menu-item") << "action" << rows({{"C1", "X"}, hint}) << QStringList{"X1"} << "HINT1";
    QTest::newRow("fallback-group-box-caption") << "groupbox" << rows({{"C1", "X"}}) << QStringList{"X1"} << "";
    // A line edit has Text but no Caption.
    QTest::newRow("fallback-edit-text") << "lineedit" << rows({{"C1", "X"}}) << QStringList{"X1"} << "";
    QTest::newRow("owned-form-caption") << "window" << rows({{"C1", "X"}, hint}) << QStringList{"X1"} << "HINT1";
}

void tst_FormTranslator::kinds()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, words);
    QFETCH(QStringList, texts);
    QFETCH(QString, hint);
    Form f(kind);
    f.translator->setWords(words + rows({{"Label1", "L"}}));
    f.translator->setActiveLanguage(1);
    QCOMPARE(textsOf(f.component), texts);
    if (auto *widget = qobject_cast<QWidget *>(f.component))
        QCOMPARE(widget->toolTip(), hint);
    if (auto *action = qobject_cast<QAction *>(f.component))
        QCOMPARE(action->toolTip(), hint.isEmpty() ? QStringLiteral("a") : hint);
    // The rows after the component's are still found.
    QCOMPARE(f.label->text(), QStringLiteral("L1"));
    QCOMPARE(f.label->toolTip(), QStringLiteral("tip"));
}

void tst_FormTranslator::hintStep_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("defaultEnabled");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    const QStringList button{"C1", "Cancel", "Hætta við"};
    QTest::newRow("caption-and-hint") << button + QStringList{Hint, "h0", "h1"} << false << "Hætta við" << "h1";
    QTest::newRow("hint-identifier-any-case")
        << button + QStringList{"\".HINT", "h0", "h1"} << false << "Hætta við" << "h1";
    // An empty hint leaves the tool tip as it was, but its row is still used up, so the label's
    // row behind it is found.
    QTest::newRow("empty-hint-consumed") << button + QStringList{Hint, "h0", ""} << false << "Hætta við" << "tip";
    // With the default language on, the empty language-1 hint is replaced by the language-0 text
    // h0.
    QTest::newRow("empty-hint-from-default") << button + QStringList{Hint, "h0", ""} << true << "Hætta við" << "h0";
    QTest::newRow("no-hint-row") << button << false << "Hætta við" << "tip";
    // The table ends before the language-1 text of C1, so the button keeps the caption it was
    // built with.
    QTest::newRow("table-ends-in-row") << QStringList{"C1", "Cancel"} << false << "Cancel" << "tip";
}

void tst_FormTranslator::hintStep()
{
    QFETCH(QStringList, words);
    QFETCH(bool, defaultEnabled);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    Form f(QStringLiteral("button"));
    auto *button = static_cast<QPushButton *>(f.component);
    // A known tool tip makes it visible whether a hint was left alone, cleared or replaced.
    button->setToolTip(QStringLiteral("tip"));
    f.translator->setDefaultEnabled(defaultEnabled);
    // The label's row can only follow whole rows of three words. After the two words of
    // table-ends-in-row it would be read out of step, so it is left out and the label is not
    // checked.
    f.translator->setWords(words.size() % 3 == 0 ? words + rows({{"Label1", "L"}}) : words);
    f.translator->setActiveLanguage(1);
    QCOMPARE(button->text(), caption);
    QCOMPARE(button->toolTip(), hint);
    if (words.size() % 3 == 0)
        QCOMPARE(f.label->text(), QStringLiteral("L1"));
}

// Covers two preconditions: translating wants a row that is not below zero, and collecting wants a
// grid.
void tst_FormTranslator::negativeRowAsserts()
{
    Form f(QStringLiteral("button"));
    int row = -1;
    QVERIFY_THROWS_EXCEPTION(AssertionFailed, f.translator->translateComponent(f.component, row));
    QVERIFY_THROWS_EXCEPTION(AssertionFailed, f.translator->collectComponent(f.component, 0, nullptr));
}

void tst_FormTranslator::collectButton()
{
    Form f(QStringLiteral("button"));
    QTableWidget grid(1, 3);
    // Column 2 holds the language-1 text. Collecting at language 0 writes columns 0 and 1 and has
    // to leave this one alone.
    grid.setItem(0, 2, new QTableWidgetItem(QStringLiteral("kept")));
    f.translator->collectComponent(f.component, 0, &grid);
    // Collecting fills the given row and appends one for the next component, so a grid of one row
    // ends with two.
    QCOMPARE(grid.rowCount(), 2);
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("C1"));
    QCOMPARE(cell(grid, 1, 0), QStringLiteral("Cancel"));
    QCOMPARE(cell(grid, 2, 0), QStringLiteral("kept"));
    for (int column = 0; column < 3; ++column)
        QCOMPARE(cell(grid, column, 1), QString());
}

void tst_FormTranslator::collectOwnFormAsFormRow()
{
    Form f(QStringLiteral("button"));
    f.widget.setWindowTitle(QStringLiteral("Agent"));
    QTableWidget grid(1, 3);
    f.translator->collectComponent(&f.widget, 0, &grid);
    // The form is entered under this fixed identifier and not under its object name, with the
    // window title as its text.
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("%Form%"));
    QCOMPARE(cell(grid, 1, 0), QStringLiteral("Agent"));
    QCOMPARE(grid.rowCount(), 2);
}

void tst_FormTranslator::collectHintOnly()
{
    Form f(QStringLiteral("button"));
    auto *button = static_cast<QPushButton *>(f.component);
    button->setText(QString());
    auto *plain = new QWidget(&f.widget);
    plain->setObjectName(QStringLiteral("Plain"));
    plain->setToolTip(QStringLiteral("only a hint"));
    QTableWidget grid(1, 3);
    f.translator->collectComponent(plain, 0, &grid);
    // A hint row does not name its component, so a component without texts still gets a first row
    // with an empty text. That row, the hint row and the appended one make three.
    QCOMPARE(grid.rowCount(), 3);
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("Plain"));
    QCOMPARE(cell(grid, 1, 0), QString());
    QCOMPARE(cell(grid, 0, 1), Hint);
    QCOMPARE(cell(grid, 1, 1), QStringLiteral("only a hint"));

    // A component with no texts and no hint writes nothing.
    auto *bare = new QWidget(&f.widget);
    // Row 2 is the empty row appended by the call above; it has to stay free, and no further row
    // may follow.
    f.translator->collectComponent(bare, 2, &grid);
    QCOMPARE(grid.rowCount(), 3);
}

void tst_FormTranslator::collectThenTranslate_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"listbox5", "combo", "memo", "radio", "header", "grid", "tabs", "stack",
                             "filedialog", "action", "groupbox", "lineedit", "button", "window"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// The table collected at language 0, with every language-1 text changed, translates back into
// the changed texts, hint included.
void tst_FormTranslator::collectThenTranslate()
{
    QFETCH(QString, kind);
    Form f(kind);
    if (auto *widget = qobject_cast<QWidget *>(f.component))
        widget->setToolTip(QStringLiteral("hint"));
    const QStringList before = textsOf(f.component);

    QTableWidget grid(1, 3);
    f.translator->collectComponent(f.component, 0, &grid);
    // The last row is the empty one appended by the first call, so the label's rows follow the
    // component's without a gap.
    f.translator->collectComponent(f.label, grid.rowCount() - 1, &grid);
    QStringList words;
    // The loop stops before the appended empty row. A grid row C1, a becomes the words C1, a, <a>,
    // so each language-1 text can be told from the collected one.
    for (int row = 0; row + 1 < grid.rowCount(); ++row)
        words << cell(grid, 0, row) << cell(grid, 1, row) << QLatin1Char('<') + cell(grid, 1, row) + QLatin1Char('>');
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("C1"));
    f.translator->setWords(words);

    f.translator->setActiveLanguage(1);
    QStringList expected;
    // The selection line is no table text and must come back as it was, without the brackets.
    for (const QString &text : before)
        expected << (text.startsWith(QLatin1String("selected")) ? text : QLatin1Char('<') + text + QLatin1Char('>'));
    if (kind == QLatin1String("filedialog")) // the filters travel as one text
        expected = QStringList{"<t>", "<All (*)>"};
    QCOMPARE(textsOf(f.component), expected);
    if (auto *widget = qobject_cast<QWidget *>(f.component))
        QCOMPARE(widget->toolTip(), QStringLiteral("<hint>"));
    QCOMPARE(f.label->text(), QStringLiteral("<label>"));
    QCOMPARE(f.label->toolTip(), QStringLiteral("<tip>"));

    // The language-0 column was collected untouched, so switching back has to restore the first
    // texts and the selection.
    f.translator->setActiveLanguage(0);
    QCOMPARE(textsOf(f.component), before);
}

QTEST_MAIN(tst_FormTranslator)
#include "tst_formtranslator.moc"
