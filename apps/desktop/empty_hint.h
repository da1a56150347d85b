#pragma once

#include <QLabel>
#include <functional>

class QAbstractItemModel;
class QAbstractItemView;

namespace kavro::accesslogger::desktop {

/// "emptyHint": what to do, in the place of a table that has no records at
/// all (`empty` says when), over the view's empty area; gone once rows come.
class EmptyHint final : public QLabel {
    Q_OBJECT

  public:
    EmptyHint(QAbstractItemView& view, std::function<bool()> empty);

    /// Looks again at whether the table is empty, and at `model`'s rows from
    /// now on (the model the view shows).
    void follow(QAbstractItemModel* model);
    void look();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAbstractItemView& table;
    std::function<bool()> isEmpty;
    QAbstractItemModel* followed = nullptr;
};

}  // namespace kavro::accesslogger::desktop
