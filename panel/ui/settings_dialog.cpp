/*
 * Edits a QuillbookConfig through a settings dialog. Fill must come before OK can be used: it
 * stores the pointer OkBtnClick writes through and copies the values into the widgets, PfxFile and
 * CertPassword. The handlers that change the key file end in ReloadKeyInfo, which inspects it and
 * sets keyLoaded_, the labels and the HTTPS box. A certificate made here stays in memory and
 * counts as the chosen one while PfxFile equals the path it is to be written to. OK writes the
 * certificate files first and the config after them; Cancel writes neither.
 */
#include "panel/ui/settings_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>
#include <ctime>

#include "panel/logic/pkcs12_info.h"
#include "panel/logic/settings_rules.h"
#include "panel/ui/certificate_form.h"
#include "panel/ui/password_dialog.h"
#include "panel/ui/plain_text_label.h"

namespace {
// The hourglass while the key is made, restored on every path.
struct WaitCursor {
  // Qt keeps override cursors on a stack, so each one set needs exactly one restore.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

TConfigF::TConfigF(QWidget* owner, PanelPrompts& prompts) : QDialog(owner), prompts_(prompts) {
  setWindowTitle("Settings");
  WebPortEdit = new QLineEdit(this);
  WebPortEdit->setObjectName("WebPortEdit");
  DataDirEdit = new QLineEdit(this);
  DataDirEdit->setObjectName("DataDirEdit");
  BrowseBtn = new QPushButton("Browse...", this);
  BrowseBtn->setObjectName("BrowseBtn");
  HttpsInterface = new QCheckBox("Enable HTTPS interface", this);
  HttpsInterface->setObjectName("HttpsInterface");
  PfxLabel = NewPlainTextLabel(this);
  PfxLabel->setObjectName("PfxLabel");
  PfxLabel->setWordWrap(true);
  PfxInfo = NewPlainTextLabel(this);
  PfxInfo->setObjectName("PfxInfo");
  PfxInfo->setWordWrap(true);
  PfxNote = NewPlainTextLabel(this);
  PfxNote->setObjectName("PfxNote");
  PfxNote->setMinimumHeight(PfxNote->fontMetrics().lineSpacing());
  PfxBtn = new QPushButton("Specify PKCS#12 file...", this);
  PfxBtn->setObjectName("PfxBtn");
  ClearBtn = new QPushButton("Clear", this);
  ClearBtn->setObjectName("ClearBtn");
  CreateCertBtn = new QPushButton("Create certificate...", this);
  CreateCertBtn->setObjectName("CreateCertBtn");
  OkBtn = new QPushButton("OK", this);
  OkBtn->setObjectName("OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  CancelBtn->setObjectName("CancelBtn");

  auto* form = new QFormLayout;
  form->addRow("Port number of web interface:", WebPortEdit);
  auto* dataDir = new QHBoxLayout;
  dataDir->addWidget(DataDirEdit);
  dataDir->addWidget(BrowseBtn);
  form->addRow("Data storage directory:", dataDir);
  form->addRow("HTTPS web interface:", HttpsInterface);
  auto* group = new QGroupBox("HTTPS Server Key and Certificate", this);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(PfxLabel);
  groupLayout->addWidget(PfxNote);
  groupLayout->addWidget(PfxInfo);
  auto* certButtons = new QHBoxLayout;
  certButtons->addWidget(PfxBtn);
  certButtons->addWidget(ClearBtn);
  certButtons->addWidget(CreateCertBtn);
  groupLayout->addLayout(certButtons);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OkBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(group);
  layout->addLayout(buttons);
  DataDirEdit->setMinimumWidth(320);
  setMinimumWidth(600);

  // These defaults show real dialogs and can be replaced after construction. A cancelled choice
  // comes back as an empty string, false or an empty optional, which the handlers take as "change
  // nothing" or, for the password, judge themselves.
  ChooseFolder = [this](const std::string& preselected) {
    return QFileDialog::getExistingDirectory(this, "Select a directory", QString::fromStdString(preselected))
        .toStdString();
  };
  ChoosePfxFile = [this] {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter("PKCS#12 Personal Information Exchange (*.pfx *.p12)");
    dialog.setDefaultSuffix("pfx");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
    return dialog.selectedFiles().first().toStdString();
  };
  AskPasswordFn = [this](std::string& password, const std::string& question) {
    return AskPassword(this, password, question, "Password input");
  };
  AskCertificate = [this]() -> std::optional<CertificateRequest> {
    TFrmCertSpecify form(this, prompts_);
    if (form.exec() != QDialog::Accepted) return std::nullopt;
    return form.Request();
  };

  connect(BrowseBtn, &QPushButton::clicked, this, &TConfigF::BrowseBtnClick);
  connect(PfxBtn, &QPushButton::clicked, this, &TConfigF::PfxBtnClick);
  connect(ClearBtn, &QPushButton::clicked, this, &TConfigF::ClearBtnClick);
  connect(CreateCertBtn, &QPushButton::clicked, this, &TConfigF::CreateCertBtnClick);
  // toggled also fires when code changes the box, so setChecked in Fill and ReloadKeyInfo reaches
  // HttpsInterfaceClick just as a user's click does.
  connect(HttpsInterface, &QCheckBox::toggled, this, &TConfigF::HttpsInterfaceClick);
  connect(OkBtn, &QPushButton::clicked, this, &TConfigF::OkBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, [this] {
    // Calling an empty std::function throws, so the shortcut does nothing until OpenHelp is set.
    if (OpenHelp) OpenHelp(13);
  });
}

// The pointer is kept and written through on OK, so the config must live as long as the dialog can
// still be accepted.
void TConfigF::Fill(QuillbookConfig* config) {
  Config = config;
  WebPortEdit->setText(QString::number(config->WebPort));
  DataDirEdit->setText(QString::fromStdString(config->DataDir));
  PfxFile = config->PfxFile;
  CertPassword = config->CertPW;
  HttpsInterface->setChecked(config->HTTPS);
  // Comes last because it reads PfxFile and CertPassword, and because it unticks the HTTPS box
  // again when there is no key file.
  ReloadKeyInfo();
}

// Empty while no certificate has been made. CreateCertBtnClick leaves a slash at the end of the
// folder, so plain joining gives the full path.
std::string TConfigF::PendingPfxPath() const {
  return NewCertificate ? NewCertificateFolder + kPkcs12FileName : std::string();
}

void TConfigF::ReloadKeyInfo() {
  keyLoaded_ = false;
  std::string name;
  if (!PfxFile.empty()) {
    // A pending certificate is not on disk yet, so it is inspected from memory; reading the path
    // would fail or find an older file of the same name.
    const bool pending = NewCertificate && PfxFile == PendingPfxPath();
    const Pkcs12Info info =
        pending ? InspectPkcs12(NewCertificate->pkcs12, CertPassword) : InspectPkcs12File(PfxFile, CertPassword);
    if (info.loaded) {
      keyLoaded_ = true;
      name = info.displayName;
    } else {
      // After a failed load PfxFile stays as it is and the path is still shown, but keyLoaded_
      // remains false, and OkBtnClick passes that on to CheckSettingsInput.
      prompts_.Message("Error loading file", info.error, MessageIcon::Error);
    }
    PfxLabel->setText(QString::fromStdString("PKCS#12 file: " + PfxFile));
    PfxNote->setText(pending ? "(new, written when the settings are saved)" : "");
    HttpsInterface->setEnabled(true);
  } else {
    PfxLabel->setText("No PKCS#12 file specified");
    PfxNote->clear();
    HttpsInterface->setEnabled(false);
    // Without a key file HTTPS cannot stay ticked. If it was, this fires toggled and the port text
    // goes through PortAfterHttpsChange.
    HttpsInterface->setChecked(false);
  }
  PfxInfo->setText(QString::fromStdString("Name: " + name));
}

void TConfigF::BrowseBtnClick() {
  const std::string folder = ChooseFolder(DataDirEdit->text().toStdString());
  if (!folder.empty()) DataDirEdit->setText(QString::fromStdString(folder));
}

void TConfigF::PfxBtnClick() {
  const std::string file = ChoosePfxFile();
  if (file.empty()) return;
  PfxFile = file;
  // The old password belonged to the previous file. Cancelling the prompt does not undo the choice
  // of file: it is then inspected with the password left empty.
  CertPassword.clear();
  AskPasswordFn(CertPassword, "Please enter the password for the certificate");
  ReloadKeyInfo();
}

// NewCertificate is kept, but an empty PfxFile no longer equals its pending path, so OK writes no
// certificate files.
void TConfigF::ClearBtnClick() {
  PfxFile.clear();
  ReloadKeyInfo();
}

void TConfigF::HttpsInterfaceClick(bool ticked) {
  WebPortEdit->setText(QString::fromStdString(PortAfterHttpsChange(ticked, WebPortEdit->text().toStdString())));
}

void TConfigF::OkBtnClick() {
  SettingsInput input;
  input.portText = WebPortEdit->text().toStdString();
  input.dataDirText = DataDirEdit->text().toStdString();
  input.https = HttpsInterface->isChecked();
  input.certificateLoaded = keyLoaded_;
  const std::string problem = CheckSettingsInput(input);
  if (!problem.empty()) {
    prompts_.Message(kAppTitle, problem, MessageIcon::Error);
    return;
  }
  // The files are written before the config is touched: if that fails, the settings are unchanged
  // and the dialog stays open for another try. A new certificate that was since replaced by
  // another file is skipped.
  if (NewCertificate && PfxFile == PendingPfxPath()) {
    std::string error;
    if (!WriteCertificateFiles(*NewCertificate, NewCertificateFolder, error)) {
      prompts_.Message(kAppTitle, error, MessageIcon::Error);
      return;
    }
  }
  Config->WebPort = PortFromText(input.portText);
  Config->DataDir = input.dataDirText;
  Config->PfxFile = PfxFile;
  Config->HTTPS = input.https;
  Config->CertPW = CertPassword;
  accept();
}

void TConfigF::CreateCertBtnClick() {
  const std::optional<CertificateRequest> request = AskCertificate();
  if (!request) return;
  // A key file without a password would give the private key to anyone who
  // gets hold of a copy.
  std::string password;
  for (;;) {
    // Cancel gives up the whole creation with nothing changed, while an empty password only asks
    // again.
    if (!AskPasswordFn(password, "Please specify a new password for the generated server key")) return;
    if (!password.empty()) break;
    prompts_.Message("Password input", "The password must not be empty.", MessageIcon::Warning);
  }
  std::string folder = DataDirEdit->text().toStdString();
  // For example "/srv/data" becomes "/srv/data/", so that the file name can simply be appended.
  if (folder.empty() || folder.back() != '/') folder += '/';
  try {
    // The cursor is restored as the try block is left, so the message in the handler appears with
    // the normal one. If making the certificate throws, the assignment never happens and an
    // earlier certificate stays in use with its folder and password.
    WaitCursor wait;
    NewCertificate = MakeServerCertificate(*request, password, std::time(nullptr));
  } catch (const std::exception& e) {
    prompts_.Message(kAppTitle, e.what(), MessageIcon::Error);
    return;
  }
  // Folder and PfxFile are set together so that PendingPfxPath matches and ReloadKeyInfo sees a
  // pending certificate. The folder is fixed here: editing the data directory afterwards does not
  // move the files.
  NewCertificateFolder = folder;
  CertPassword = password;
  PfxFile = folder + kPkcs12FileName;
  ReloadKeyInfo();
}
