#pragma once
// "Settings": web port, data folder, HTTPS switch, PKCS#12 file and its
// password, and the maker of a new self-signed certificate.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>

#include "common/quillbook_config.h"
#include "panel/logic/certificate_maker.h"
#include "panel/logic/panel_prompts.h"

class TConfigF : public QDialog {
  Q_OBJECT

 public:
  TConfigF(QWidget* owner, PanelPrompts& prompts);

  void Fill(QuillbookConfig* config);
  void ReloadKeyInfo();

  std::string PfxFile;
  std::string CertPassword;
  // The certificate made in this opening; its files are written on OK.
  std::optional<MadeCertificate> NewCertificate;
  std::string NewCertificateFolder;

  // The choices the dialog asks for, replaceable by the tests.
  std::function<std::string(const std::string& preselected)> ChooseFolder;
  std::function<std::string()> ChoosePfxFile;
  std::function<bool(std::string& password, const std::string& question)> AskPasswordFn;
  std::function<std::optional<CertificateRequest>()> AskCertificate;
  std::function<void(int helpContext)> OpenHelp;

  QLineEdit* WebPortEdit;
  QLineEdit* DataDirEdit;
  QPushButton* BrowseBtn;
  QCheckBox* HttpsInterface;
  QLabel* PfxLabel;
  QLabel* PfxInfo;
  // Beside the file: "(new, written when the settings are saved)" while the
  // file is a certificate made in this dialog. Its line is always reserved,
  // so the dialog never has to grow when it appears.
  QLabel* PfxNote;
  QPushButton* PfxBtn;
  QPushButton* ClearBtn;
  QPushButton* CreateCertBtn;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

 public slots:
  void BrowseBtnClick();
  void PfxBtnClick();
  void ClearBtnClick();
  void HttpsInterfaceClick(bool ticked);
  void OkBtnClick();
  void CreateCertBtnClick();

 private:
  std::string PendingPfxPath() const;
  QuillbookConfig* Config = nullptr;
  PanelPrompts& prompts_;
  bool keyLoaded_ = false;
};
