/*
 * Lets the user add, remove, reorder and edit highlight rules in a dialog that works on its own
 * copy of the rules passed in. That copy is the source of truth, and the list widget is rebuilt
 * from it by showRules after each change in the number or order of rules. Edits inside a row go
 * the other way: the row's widgets write straight into the copy and then update their own list
 * item, without a rebuild. An event filter shared by the text fields and row widgets handles Enter
 * and ties focus to selection.
 */
#include "rules_dialog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <initializer_list>
#include <utility>

namespace kavro::accesslogger::desktop {

namespace {

// Light backgrounds under which the table's dark text stays readable; the
// last entry of the colour box opens a colour chooser instead.
struct NamedColour {
    // Kept untranslated because the table is built at compile time; fillChoices passes it through
    // tr when it fills a box.
    const char* name;
    // Laid out as alpha, red, green, blue: 0xffffd88a is opaque with red 255, green 216, blue 138.
    QRgb rgb;
};
constexpr std::array<NamedColour, 5> presetColours{{
    {QT_TRANSLATE_NOOP("RulesDialog", "Warning (amber)"), 0xffffd88a},
    {QT_TRANSLATE_NOOP("RulesDialog", "Error (red)"), 0xfff4a6a6},
    {QT_TRANSLATE_NOOP("RulesDialog", "Notice (blue)"), 0xffb8d8f8},
    {QT_TRANSLATE_NOOP("RulesDialog", "Success (green)"), 0xffbfe8bf},
    {QT_TRANSLATE_NOOP("RulesDialog", "Muted (grey)"), 0xffdcdcdc},
}};

QIcon swatch(const QColor& colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

}  // namespace

// The widgets start without a parent; the layouts give them one once they are joined to the
// dialog's own layout.
RulesDialog::RulesDialog(const HighlightRules& rules, QStringList columnTitles, QWidget* parent)
    : QDialog(parent),
      edited(rules),
      titles(std::move(columnTitles)),
      list(new QListWidget),
      column(new QComboBox),
      match(new QComboBox),
      text(new QLineEdit),
      colour(new QComboBox),
      add(new QPushButton(tr("&Add"))),
      remove(new QPushButton(tr("&Remove"))),
      up(new QPushButton(tr("&Up"))),
      down(new QPushButton(tr("&Down"))) {
    setWindowTitle(tr("Highlight rules"));
    list->setObjectName("rules");
    column->setObjectName("ruleColumn");
    match->setObjectName("ruleMatch");
    text->setObjectName("ruleText");
    colour->setObjectName("ruleColour");
    add->setObjectName("addRule");
    remove->setObjectName("removeRule");
    up->setObjectName("ruleUp");
    down->setObjectName("ruleDown");

    fillChoices(column, match, colour);
    // The last title is preselected; with no titles the index is -1, which leaves nothing
    // selected.
    column->setCurrentIndex(static_cast<int>(titles.size()) - 1);
    text->setPlaceholderText(tr("text, as the table shows it"));
    // Enter in the text adds the rule; the dialog's default button would
    // close the dialog too.
    text->installEventFilter(this);

    auto* hint = new QLabel(
        tr("Rules are tried from the top: the first rule that matches colours the row, and "
           "the rules below it are not tried for that row. Move a rule up to let it win. "
           "Text is compared as the table shows it, in any case. Each rule can be changed "
           "where it stands."));
    hint->setObjectName("rulesOrder");
    hint->setWordWrap(true);
    auto* order = new QVBoxLayout;
    order->addWidget(up);
    order->addWidget(down);
    order->addWidget(remove);
    order->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(list, 1);
    top->addLayout(order);
    auto* newRule = new QHBoxLayout;
    newRule->addWidget(column);
    newRule->addWidget(match);
    newRule->addWidget(text, 1);
    newRule->addWidget(colour);
    newRule->addWidget(add);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hint);
    layout->addLayout(top, 1);
    layout->addWidget(new QLabel(tr("New rule, added at the end (Enter in its text adds it):")));
    layout->addLayout(newRule);
    layout->addWidget(buttons);
    resize(760, 420);

    // Push buttons in a dialog are auto-default unless told otherwise, which could make Add the
    // button that Enter presses.
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &RulesDialog::addRule);
    connect(remove, &QPushButton::clicked, this, &RulesDialog::removeRule);
    connect(up, &QPushButton::clicked, this, [this] { moveRule(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveRule(1); });
    connect(list, &QListWidget::currentRowChanged, this, &RulesDialog::enableButtons);
    // Runs after the connections and selects the first rule; with no rules nothing can be selected
    // and the row's buttons end up disabled.
    showRules(0);
}

void RulesDialog::addRule() {
    HighlightRule rule;
    // The box holds the titles in order, so its index is itself the rule's column number.
    rule.column = column->currentIndex();
    rule.match = static_cast<HighlightRule::Match>(match->currentData().toInt());
    rule.text = text->text();
    rule.colour = colour->currentData().value<QColor>();
    edited.rules.push_back(rule);
    text->clear();
    showRules(static_cast<int>(edited.rules.size()) - 1);
}

void RulesDialog::removeRule() {
    const int row = list->currentRow();
    if (row < 0) {
        return;
    }
    edited.rules.erase(edited.rules.begin() + row);
    // Selects the rule that moved into the gap, or the new last one: removing row 2 of 3 gives
    // min(2, 1) = 1. Removing the only rule gives min(0, -1) = -1, no selection.
    showRules(std::min(row, static_cast<int>(edited.rules.size()) - 1));
}

void RulesDialog::moveRule(int by) {
    const int row = list->currentRow();
    const int to = row + by;
    // The check on row is needed besides those on the target: with nothing selected, moving down
    // gives -1 + 1 = 0, which looks like a valid target.
    if (row < 0 || to < 0 || to >= static_cast<int>(edited.rules.size())) {
        return;
    }
    std::swap(edited.rules[static_cast<std::size_t>(row)],
              edited.rules[static_cast<std::size_t>(to)]);
    // Rows hold their index from when they were built, so they must be rebuilt after the swap; the
    // selection goes along with the moved rule.
    showRules(to);
}

// Fills the boxes of both the new-rule line and each rule's row, so the two offer the same
// choices. Match and colour travel as item data, the column as the plain index.
void RulesDialog::fillChoices(QComboBox* columnBox, QComboBox* matchBox, QComboBox* colourBox) {
    columnBox->addItems(titles);
    matchBox->addItem(tr("contains"), static_cast<int>(HighlightRule::Match::contains));
    matchBox->addItem(tr("does not contain"),
                      static_cast<int>(HighlightRule::Match::doesNotContain));
    matchBox->addItem(tr("is"), static_cast<int>(HighlightRule::Match::equals));
    matchBox->addItem(tr("is not"), static_cast<int>(HighlightRule::Match::doesNotEqual));
    for (const NamedColour& named : presetColours) {
        colourBox->addItem(swatch(QColor::fromRgb(named.rgb)), tr(named.name),
                           QColor::fromRgb(named.rgb));
    }
    // Has no colour as its data, and must stay last: chooseColour recognises it by its position.
    colourBox->addItem(tr("Other…"));
    // The activated signal comes only from the user's choice, so setting the index in code never
    // opens the colour chooser.
    connect(colourBox, &QComboBox::activated, this,
            [this, colourBox](int index) { chooseColour(colourBox, index); });
}

// The last entry asks for any colour and keeps it as an entry of its own,
// just above "Other…", so that it can be chosen again.
void RulesDialog::chooseColour(QComboBox* box, int index) {
    if (index != box->count() - 1) {
        return;
    }
    const QColor chosen =
        QColorDialog::getColor(box->itemData(0).value<QColor>(), this, tr("Rule colour"));
    if (!chosen.isValid()) {
        box->setCurrentIndex(0);
        return;
    }
    // Inserting at the index of "Other…" pushes that entry down: with the five presets, the new
    // colour takes index 5 and "Other…" moves to 6.
    box->insertItem(index, swatch(chosen), chosen.name(), chosen);
    box->setCurrentIndex(index);
}

// A rule's row: its place in the order and its parts, each changed where it
// stands. The rule changes as its parts do.
QWidget* RulesDialog::ruleRow(int index) {
    const HighlightRule& rule = edited.rules[static_cast<std::size_t>(index)];
    auto* row = new QWidget;
    row->setObjectName("ruleRow");
    // A plain child widget does not paint its palette's background by itself; without this the
    // rule's colour would not show behind the row's parts.
    row->setAutoFillBackground(true);
    QPalette palette = row->palette();
    palette.setColor(QPalette::Window, rule.colour);
    palette.setColor(QPalette::WindowText, Qt::black);
    row->setPalette(palette);
    auto* place = new QLabel(QString("%1.").arg(index + 1));
    auto* columnBox = new QComboBox;
    auto* matchBox = new QComboBox;
    auto* textEdit = new QLineEdit(rule.text);
    auto* colourBox = new QComboBox;
    columnBox->setObjectName("editColumn");
    matchBox->setObjectName("editMatch");
    textEdit->setObjectName("editText");
    colourBox->setObjectName("editColour");
    fillChoices(columnBox, matchBox, colourBox);
    columnBox->setCurrentIndex(rule.column);
    matchBox->setCurrentIndex(matchBox->findData(static_cast<int>(rule.match)));
    int shade = colourBox->findData(rule.colour);
    // A colour that is not a preset gets an entry of its own above "Other…": with six entries,
    // shade becomes 5.
    if (shade < 0) {
        shade = colourBox->count() - 1;
        colourBox->insertItem(shade, swatch(rule.colour), rule.colour.name(), rule.colour);
    }
    colourBox->setCurrentIndex(shade);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(place);
    layout->addWidget(columnBox);
    layout->addWidget(matchBox);
    layout->addWidget(textEdit, 1);
    layout->addWidget(colourBox);

    // Looks the rule up by index on each call, since a reference into the vector could dangle once
    // rules are added or removed. It is connected only after the boxes have their starting values;
    // earlier, filling them would overwrite the rule with half-set choices.
    const auto changed = [this, index, row, columnBox, matchBox, textEdit, colourBox] {
        HighlightRule& now = edited.rules[static_cast<std::size_t>(index)];
        now.column = columnBox->currentIndex();
        now.match = static_cast<HighlightRule::Match>(matchBox->currentData().toInt());
        now.text = textEdit->text();
        // While "Other…" is the current entry there is no valid colour, and the rule keeps the one
        // it had.
        if (const QColor chosen = colourBox->currentData().value<QColor>(); chosen.isValid()) {
            now.colour = chosen;
        }
        QListWidgetItem* item = list->item(index);
        item->setText(now.describe([this](int each) { return titles.value(each); }));
        item->setBackground(now.colour);
        QPalette shown = row->palette();
        shown.setColor(QPalette::Window, now.colour);
        row->setPalette(shown);
    };
    // With the row as context object, these connections end when the row is deleted in a rebuild.
    connect(columnBox, &QComboBox::currentIndexChanged, row, changed);
    connect(matchBox, &QComboBox::currentIndexChanged, row, changed);
    connect(textEdit, &QLineEdit::textChanged, row, changed);
    connect(colourBox, &QComboBox::currentIndexChanged, row, changed);
    // A part that takes the focus selects its rule, for Up, Down and Remove;
    // Enter in the text keeps the dialog open.
    for (QWidget* part :
         std::initializer_list<QWidget*>{columnBox, matchBox, textEdit, colourBox}) {
        // Tells eventFilter which rule the widget belongs to; the new-rule text field has no such
        // property, so focusing it leaves the selection alone.
        part->setProperty("ruleIndex", index);
        part->installEventFilter(this);
    }
    return row;
}

bool RulesDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && qobject_cast<QLineEdit*>(watched)) {
            if (watched == text) {
                addRule();
            }
            // Consumes Enter for the rows' text fields too, whose text has already been stored on
            // each change; passed on, it would reach the dialog's default button.
            return true;
        }
    } else if (event->type() == QEvent::FocusIn && watched->property("ruleIndex").isValid()) {
        const int index = watched->property("ruleIndex").toInt();
        // The focus event itself is not consumed, so the widget still gets its focus as usual.
        if (list->currentRow() != index) {
            list->setCurrentRow(index);
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Rebuilds the whole list, which deletes the old rows and renumbers the new ones to match the
// rules' order.
void RulesDialog::showRules(int selected) {
    list->clear();
    const auto title = [this](int each) { return titles.value(each); };
    for (const HighlightRule& rule : edited.rules) {
        auto* item = new QListWidgetItem(rule.describe(title), list);
        item->setBackground(rule.colour);
        item->setForeground(QColor(Qt::black));
        QWidget* row = ruleRow(list->row(item));
        // The list does not size an item by its widget, so the row's height has to be handed over.
        item->setSizeHint(row->sizeHint());
        list->setItemWidget(item, row);
    }
    list->setCurrentRow(selected);
    // Called directly as well, because currentRowChanged is silent when the row stays the same, as
    // with -1 on an empty list.
    enableButtons(list->currentRow());
}

void RulesDialog::enableButtons(int row) {
    remove->setEnabled(row >= 0);
    up->setEnabled(row > 0);
    // With three rules, row 1 gives 2 < 3 and can move down; row 2 gives 3 < 3 and cannot.
    down->setEnabled(row >= 0 && row + 1 < list->count());
}

}  // namespace kavro::accesslogger::desktop
