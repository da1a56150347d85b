#include "rules_dialog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <utility>

namespace kavro::accesslogger::desktop {

namespace {

// Light backgrounds under which the table's dark text stays readable; the
// last entry of the colour box opens a colour chooser instead.
struct NamedColour {
    const char* name;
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

    column->addItems(titles);
    column->setCurrentIndex(static_cast<int>(titles.size()) - 1);
    match->addItem(tr("contains"), static_cast<int>(HighlightRule::Match::contains));
    match->addItem(tr("does not contain"), static_cast<int>(HighlightRule::Match::doesNotContain));
    match->addItem(tr("is"), static_cast<int>(HighlightRule::Match::equals));
    match->addItem(tr("is not"), static_cast<int>(HighlightRule::Match::doesNotEqual));
    text->setPlaceholderText(tr("text, as the table shows it"));
    for (const NamedColour& named : presetColours) {
        colour->addItem(swatch(QColor::fromRgb(named.rgb)), tr(named.name),
                        QColor::fromRgb(named.rgb));
    }
    colour->addItem(tr("Other…"));
    connect(colour, &QComboBox::activated, this, &RulesDialog::chooseColour);

    auto* hint =
        new QLabel(tr("The first rule that matches a row gives the row its colour. "
                      "Text is compared as the table shows it, in any case."));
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
    layout->addWidget(new QLabel(tr("New rule:")));
    layout->addLayout(newRule);
    layout->addWidget(buttons);
    resize(720, 360);

    // Return in the text adds the rule rather than closing the dialog.
    add->setAutoDefault(false);
    connect(text, &QLineEdit::returnPressed, this, &RulesDialog::addRule);
    connect(add, &QPushButton::clicked, this, &RulesDialog::addRule);
    connect(remove, &QPushButton::clicked, this, &RulesDialog::removeRule);
    connect(up, &QPushButton::clicked, this, [this] { moveRule(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveRule(1); });
    connect(list, &QListWidget::currentRowChanged, this, &RulesDialog::enableButtons);
    showRules(0);
}

void RulesDialog::addRule() {
    HighlightRule rule;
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
    showRules(std::min(row, static_cast<int>(edited.rules.size()) - 1));
}

void RulesDialog::moveRule(int by) {
    const int row = list->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= static_cast<int>(edited.rules.size())) {
        return;
    }
    std::swap(edited.rules[static_cast<std::size_t>(row)],
              edited.rules[static_cast<std::size_t>(to)]);
    showRules(to);
}

// The last entry asks for any colour and keeps it as an entry of its own,
// just above "Other…", so that it can be chosen again.
void RulesDialog::chooseColour(int index) {
    if (index != colour->count() - 1) {
        return;
    }
    const QColor chosen =
        QColorDialog::getColor(colour->itemData(0).value<QColor>(), this, tr("Rule colour"));
    if (!chosen.isValid()) {
        colour->setCurrentIndex(0);
        return;
    }
    colour->insertItem(index, swatch(chosen), chosen.name(), chosen);
    colour->setCurrentIndex(index);
}

void RulesDialog::showRules(int selected) {
    list->clear();
    const auto title = [this](int each) { return titles.value(each); };
    for (const HighlightRule& rule : edited.rules) {
        auto* item = new QListWidgetItem(rule.describe(title), list);
        item->setBackground(rule.colour);
        item->setForeground(QColor(Qt::black));
    }
    list->setCurrentRow(selected);
    enableButtons(list->currentRow());
}

void RulesDialog::enableButtons(int row) {
    remove->setEnabled(row >= 0);
    up->setEnabled(row > 0);
    down->setEnabled(row >= 0 && row + 1 < list->count());
}

}  // namespace kavro::accesslogger::desktop
