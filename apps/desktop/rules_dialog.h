#pragma once

#include <QDialog>
#include <QStringList>

#include "highlight_rules.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kavro::accesslogger::desktop {

/// "Highlight rules": the list of rules in order, with Up, Down and Remove,
/// and a line that makes a new rule (column, match, text, colour) and adds
/// it at the end. The window takes rules() when the dialog is accepted.
/// Its widgets have object names for tests: "rules", "ruleColumn",
/// "ruleMatch", "ruleText", "ruleColour", "addRule", "removeRule",
/// "ruleUp", "ruleDown".
class RulesDialog final : public QDialog {
    Q_OBJECT

  public:
    /// `columnTitles` are the record table's column titles, in order.
    RulesDialog(const HighlightRules& rules, QStringList columnTitles, QWidget* parent = nullptr);

    const HighlightRules& rules() const { return edited; }

  private:
    void addRule();
    void removeRule();
    void moveRule(int by);
    void chooseColour(int index);
    void showRules(int selected);
    void enableButtons(int row);

    HighlightRules edited;
    QStringList titles;
    QListWidget* list;
    QComboBox* column;
    QComboBox* match;
    QLineEdit* text;
    QComboBox* colour;
    QPushButton* add;
    QPushButton* remove;
    QPushButton* up;
    QPushButton* down;
};

}  // namespace kavro::accesslogger::desktop
