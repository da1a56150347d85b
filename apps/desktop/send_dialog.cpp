#include "send_dialog.h"

#include <pwd.h>
#include <unistd.h>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "record_format.h"

namespace kavro::accesslogger::desktop {

QString kindLabel(const RecordKind& kind) {
    return QCoreApplication::translate("RecordKind", kind.label);
}

namespace {

// The fields that the offered values go in (0-based): the record layout's
// User, Workstation and Time.
constexpr std::size_t userField = 1;
constexpr std::size_t hostField = 3;
constexpr std::size_t timeField = 4;

}  // namespace

QString thisUser() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return qEnvironmentVariable("USER");
}

QString thisHost() { return QSysInfo::machineHostName(); }

QString timeNow() {
    return QString::fromStdString(hostkit::localTime(std::chrono::system_clock::now(), true));
}

SendDialog::SendDialog(RecordSender send, QWidget* parent)
    : QDialog(parent), sender(std::move(send)), kindBox(new QComboBox), problemLabel(new QLabel) {
    setWindowTitle(tr("Send record"));
    auto* form = new QFormLayout;
    for (const RecordKind& kind : recordKinds) {
        kindBox->addItem(kindLabel(kind));
    }
    kindBox->setCurrentIndex(1);
    form->addRow(tr("&Kind"), kindBox);
    struct Offer {
        std::size_t field;
        const char* name;
        QString text;
        QString (*value)();
    };
    const std::array<Offer, 3> offers{{{userField, "userButton", tr("This user"), thisUser},
                                       {hostField, "hostButton", tr("This host"), thisHost},
                                       {timeField, "nowButton", tr("Now"), timeNow}}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i] = new QLineEdit;
        fields[i]->setObjectName(QString("field%1").arg(i + 1));
        fields[i]->setMinimumWidth(320);
        const auto offered = std::find_if(offers.begin(), offers.end(),
                                          [i](const Offer& offer) { return offer.field == i; });
        if (offered == offers.end()) {
            form->addRow(tr("Field &%1").arg(i + 1), fields[i]);
            continue;
        }
        // The offered value fills the field only when asked, and shows as
        // its placeholder meanwhile: what was typed is never replaced unasked.
        fields[i]->setPlaceholderText(offered->value());
        auto* button = new QPushButton(offered->text);
        button->setObjectName(offered->name);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this,
                [this, i, value = offered->value] { fields[i]->setText(value()); });
        auto* row = new QHBoxLayout;
        row->addWidget(fields[i], 1);
        row->addWidget(button);
        form->addRow(tr("Field &%1").arg(i + 1), row);
    }
    problemLabel->setObjectName("sendProblem");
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
            return tr("Field %1 contains \"|\", which separates the fields.").arg(i + 1);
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
    if (!why.isEmpty()) {
        return;
    }
    const SendResult result = sender ? sender(kind(), record()) : SendResult{};
    if (!result.sent) {
        // Nothing went: the record stays as typed, to send once there are peers.
        problemLabel->setText(
            tr("%1. The record stays here: apply a peer list in the window, then press Send.")
                .arg(result.said.isEmpty() ? tr("Not sent") : result.said));
        return;
    }
    QDialog::accept();
}

}  // namespace kavro::accesslogger::desktop
