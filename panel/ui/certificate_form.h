/*
 * Declares a dialog whose result is read through Request() while the object still exists, normally
 * after exec() has returned Accepted.
 */
#pragma once
// "Certificate Details": the subject and validity of a new server certificate.
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "panel/logic/certificate_maker.h"
#include "panel/logic/panel_prompts.h"

class TFrmCertSpecify : public QDialog {
  Q_OBJECT

 public:
  TFrmCertSpecify(QWidget* owner, PanelPrompts& prompts);
  CertificateRequest Request() const;
  QLineEdit* CommonNameEdit;
  QLineEdit* OrganizationEdit;
  QLineEdit* OrgUnitEdit;
  QLineEdit* EmailEdit;
  QLineEdit* ValidityEdit;
  QLineEdit* CountryEdit;
  QLineEdit* ProvinceEdit;
  QLineEdit* LocalityEdit;
  QPushButton* CreateBtn;
  QPushButton* CancelBtn;

 public slots:
  void CreateBtnClick();

 private:
  // Kept by reference, so the prompts must outlive the form.
  PanelPrompts& prompts_;
};
