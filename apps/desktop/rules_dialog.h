#pragma once

#include <QDialog>
#include <QStringList>

#include "highlight_rules.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kavro::accesslogger::desktop {

/// "Highlight rules": the list of rules in order, each editable where it
/// stands (its column, match, text and colour), with Up, Down and Remove,
/// and a line that makes a new rule and adds it at the end (Enter in its
/// text adds it; the dialog stays open). The dialog says that the first rule
/// that matches colours the row. The window takes rules() when the dialog is
/// accepted. Its widgets have object names for tests: "rules",
/// "ruleColumn", "ruleMatch", "ruleText", "ruleColour", "addRule",
/// "removeRule", "ruleUp", "ruleDown", "rulesOrder" (the explanation); each
/// rule's row in the list is "ruleRow" with "editColumn", "editMatch",
/// "editText" and "editColour".
class RulesDialog final : public QDialog {
    Q_OBJECT

  public:
    /// `columnTitles` are the record table's column titles, in order.
    RulesDialog(const HighlightRules& rules, QStringList columnTitles, QWidget* parent = nullptr);

    const HighlightRules& rules() const { return edited; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void addRule();
    void removeRule();
    void moveRule(int by);
    void chooseColour(QComboBox* box, int index);
    void showRules(int selected);
    QWidget* ruleRow(int index);
    void fillChoices(QComboBox* columnBox, QComboBox* matchBox, QComboBox* colourBox);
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
