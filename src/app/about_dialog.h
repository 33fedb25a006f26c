#pragma once
// The About dialog: version, publisher, the running file's SHA-256 and the
// shared log folder, which can be changed from here.
#include <QDialog>
#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

namespace tavimor {

struct AboutInfo {
    QString name, tagline, version, publisher;
    QImage icon;
    std::optional<std::filesystem::path> program_file;  // whose hash is shown
    std::optional<std::filesystem::path> log_folder;    // the shared log folder, when one is set
    std::function<void()> open_publisher;
    std::function<void()> change_log_folder;  // the dialog closes after it
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // Opens the dialog (modal, deleted on close) and returns at once.
    static QWidget* open_for(QWidget* parent, const AboutInfo& info);

private:
    using QDialog::QDialog;
};

}  // namespace tavimor
