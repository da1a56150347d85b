#include "send_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "cell_text.h"
#include "record_format.h"

namespace kavro::accesslogger::desktop {

QString kindLabel(const RecordKind& kind) {
    return QCoreApplication::translate("RecordKind", kind.label);
}

SendDialog::SendDialog(QWidget* parent)
    : QDialog(parent), kindBox(new QComboBox), problemLabel(new QLabel) {
    setWindowTitle(tr("Send record"));
    auto* form = new QFormLayout;
    for (const RecordKind& kind : recordKinds) {
        kindBox->addItem(kindLabel(kind));
    }
    kindBox->setCurrentIndex(1);
    form->addRow(tr("&Kind"), kindBox);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = new QLineEdit;
        fields[i]->setObjectName(QString("field%1").arg(i + 1));
        fields[i]->setMinimumWidth(320);
        form->addRow(tr("%1 (field &%2)").arg(fieldTitle(i)).arg(i + 1), fields[i]);
    }
    problemLabel->setStyleSheet("color: #b00020");
    problemLabel->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Send"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SendDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SendDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problemLabel);
    layout->addWidget(buttons);
}

int SendDialog::kind() const { return kindBox->currentIndex(); }

void SendDialog::setKind(int kind) { kindBox->setCurrentIndex(kind); }

Message SendDialog::record() const {
    Message message;
    const auto items = hostkit::fieldsOf(message);
    for (std::size_t i = 0; i < items.size(); ++i) {
        *items[i] = fields[i]->text().toStdString();
    }
    return message;
}

void SendDialog::setField(int field, const QString& text) {
    fields.at(static_cast<std::size_t>(field))->setText(text);
}

QString SendDialog::problem() const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i]->text().contains('|')) {
            return tr("%1 (field %2) contains \"|\", which separates the fields.")
                .arg(fieldTitle(i))
                .arg(i + 1);
        }
    }
    if (hostkit::wireText(record()).size() > largestRecordSize) {
        return tr("The record is longer than %1 bytes, more than a datagram that peers accept.")
            .arg(largestRecordSize);
    }
    return {};
}

void SendDialog::accept() {
    const QString why = problem();
    problemLabel->setText(why);
    if (why.isEmpty()) {
        QDialog::accept();
    }
}

}  // namespace kavro::accesslogger::desktop
