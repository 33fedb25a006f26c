// Dialogs that several features share: the multiple-match picker, the results
// window of the bulk operations, the clipboard copy and the detail row.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ad_manager_app.h"
#include "app/styles.h"

namespace tavimor {

std::optional<DirectoryEntry> ADManagerApp::_pick_from_multiple_entries(
    const std::vector<DirectoryEntry>& entries, const QString& title,
    const std::function<QString(const DirectoryEntry&)>& describe) {
    QDialog dialog(root);
    dialog.setObjectName("picker_dialog");
    dialog.setWindowTitle(title);
    dialog.resize(420, 320);
    dialog.setModal(true);

    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);
    auto* heading = new QLabel(QString("%1 matches \u2014 select one:").arg(entries.size()), &dialog);
    heading->setObjectName("lbl_matches");
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(heading);

    auto* list = new QListWidget(&dialog);
    list->setObjectName("lst_matches");
    list->setAccessibleName(heading->text());
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const auto& entry : entries) list->addItem(describe(entry));
    list->setCurrentRow(-1);
    auto* list_holder = new QHBoxLayout();
    list_holder->setContentsMargins(10, 0, 10, 10);
    list_holder->addWidget(list);
    layout->addLayout(list_holder, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(10, 0, 10, 0);
    buttons->setSpacing(5);
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", &dialog);
    cancel->setObjectName("btn_cancel");
    style::make_light(cancel);
    cancel->setMinimumWidth(style::char_width(cancel, 12));
    auto* select = new QPushButton("Select", &dialog);
    select->setObjectName("btn_select");
    select->setMinimumWidth(style::char_width(select, 12));
    buttons->addWidget(cancel);
    buttons->addWidget(select);
    layout->addLayout(buttons);

    std::optional<DirectoryEntry> chosen;
    auto take_selection = [&] {
        const auto selected = list->selectedItems();
        if (selected.isEmpty()) return;  // nothing chosen yet: the picker stays open
        chosen = entries[static_cast<size_t>(list->row(selected.front()))];
        dialog.accept();
    };
    QObject::connect(select, &QPushButton::clicked, &dialog, take_selection);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, take_selection);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.exec();
    return chosen;
}

QWidget* ADManagerApp::_show_results_log(const QString& title, const std::vector<BulkResult>& results) {
    int ok = 0;
    QString lines;
    for (const auto& r : results) {
        for (const char* word : {"MOVED", "DELETED", "ADDED", "REMOVED"})
            if (r.status.startsWith(word)) {
                ++ok;
                break;
            }
        lines += r.name + ": " + r.status + "\n";
    }

    auto* window = new QWidget(root, Qt::Window);
    window->setObjectName("results_window");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->resize(460, 420);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* text = new QPlainTextEdit(window);
    text->setObjectName("txt_results");
    text->setAccessibleName(title);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setPlainText(QString("%1/%2 succeeded\n\n").arg(ok).arg(results.size()) + lines);
    text->setReadOnly(true);
    layout->addWidget(text, 1);
    auto* close = new QPushButton("Close", window);
    close->setObjectName("btn_close");
    close->setMinimumWidth(style::char_width(close, 12));
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    window->show();
    return window;
}

void ADManagerApp::_copy_to_clipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void ADManagerApp::_add_detail_row(QWidget* parent, const QString& label, const QString& value, const QString& color) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    auto* name = new QLabel(label, row);
    name->setFont(style::ui_font(9, true));
    name->setFixedWidth(style::char_width(name, 14));
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* text = new QLabel(value, row);
    text->setFont(style::ui_font(9));
    text->setWordWrap(true);
    text->setMaximumWidth(280);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (!color.isEmpty()) text->setStyleSheet("color: " + color + ";");
    name->setBuddy(text);
    layout->addWidget(name);
    layout->addWidget(text, 1);
    if (parent->layout()) parent->layout()->addWidget(row);
}

}  // namespace tavimor
