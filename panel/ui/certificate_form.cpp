/*
 * Collects the subject and validity of a server certificate and lets the dialog be accepted only
 * when the input passes the check. The create button builds a request from the fields, hands it to
 * CheckCertificateRequest and either shows the problem or closes with Accepted. Request() reads
 * the fields afresh on each call, so the owner can call it again after acceptance and get the
 * values that were checked.
 */
#include "panel/ui/certificate_form.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The form is the parent and deletes the edit. The object name equals the member's name, so the
// widget can be found by it.
QLineEdit* AddEdit(QDialog* form, QFormLayout* layout, const char* name, const char* label, const char* text = "") {
  auto* edit = new QLineEdit(text, form);
  edit->setObjectName(name);
  layout->addRow(label, edit);
  return edit;
}
}  // namespace

TFrmCertSpecify::TFrmCertSpecify(QWidget* owner, PanelPrompts& prompts) : QDialog(owner), prompts_(prompts) {
  setWindowTitle("Certificate Details");
  auto* fields = new QFormLayout;
  CommonNameEdit = AddEdit(this, fields, "CommonNameEdit", "Common Name: (required)");
  OrganizationEdit = AddEdit(this, fields, "OrganizationEdit", "Organization:");
  OrgUnitEdit = AddEdit(this, fields, "OrgUnitEdit", "Organizational Unit:");
  EmailEdit = AddEdit(this, fields, "EmailEdit", "Email address:");
  // Built without AddEdit because this row holds two widgets, the number and the word "days".
  ValidityEdit = new QLineEdit("365", this);
  ValidityEdit->setObjectName("ValidityEdit");
  auto* validity = new QHBoxLayout;
  validity->addWidget(ValidityEdit);
  validity->addWidget(new QLabel("days", this));
  fields->addRow("Validity:", validity);
  CountryEdit = AddEdit(this, fields, "CountryEdit", "Country:");
  ProvinceEdit = AddEdit(this, fields, "ProvinceEdit", "State or Province:");
  LocalityEdit = AddEdit(this, fields, "LocalityEdit", "Locality:");
  CreateBtn = new QPushButton("Create Server Certificate", this);
  CreateBtn->setObjectName("CreateBtn");
  // Enter in a field triggers this button, so it runs the same check as a click.
  CreateBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(CreateBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons);
  setMinimumWidth(380);
  connect(CreateBtn, &QPushButton::clicked, this, &TFrmCertSpecify::CreateBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

CertificateRequest TFrmCertSpecify::Request() const {
  CertificateRequest request;
  request.commonName = CommonNameEdit->text().toStdString();
  request.organization = OrganizationEdit->text().toStdString();
  request.orgUnit = OrgUnitEdit->text().toStdString();
  request.email = EmailEdit->text().toStdString();
  // Passed on as typed, not as a number; judging text such as "abc" or an empty field is left to
  // CheckCertificateRequest.
  request.validityText = ValidityEdit->text().toStdString();
  request.country = CountryEdit->text().toStdString();
  request.province = ProvinceEdit->text().toStdString();
  request.locality = LocalityEdit->text().toStdString();
  return request;
}

void TFrmCertSpecify::CreateBtnClick() {
  const std::string problem = CheckCertificateRequest(Request());
  if (!problem.empty()) {
    prompts_.Message("Create certificate", problem, MessageIcon::Warning);
    // Returning without accept() keeps the dialog open with the entries intact for correction.
    return;
  }
  accept();
}
