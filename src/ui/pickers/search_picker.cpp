#include "ui/pickers/search_picker.h"

#include <QLineEdit>
#include <QTimer>

#include "directory/directory_reads.h"
#include "run/background.h"
#include "ui/pickers/picker_widgets.h"

namespace tavimor {

using namespace pickers;

SearchPicker::SearchPicker(QWidget* parent, SearchKind kind, std::unique_ptr<DirectoryConnection> conn,
                           std::string search_base, QLineEdit* target)
    : QDialog(parent), kind_(kind), conn_(std::move(conn)), base_(std::move(search_base)), target_(target) {
    const bool users = kind == SearchKind::Users;
    set_up_window(this, "search_picker", users ? "Search Users" : "Search Groups", users ? 440 : 420,
                  users ? 460 : 440);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* prompt = new QLabel(
        users ? "Search by name, email, employee ID, or username:" : "Search (matches name or description):", this);
    prompt->setObjectName("lbl_prompt");
    layout->addLayout(padded(prompt, 10, 10, 0, 0));

    txt_search_ = new QLineEdit(this);
    txt_search_->setObjectName("txt_search");
    prompt->setBuddy(txt_search_);
    layout->addLayout(padded(txt_search_, 10, 0, 10, 5));

    lbl_status_ = make_hint(this, INITIAL_STATUS, "lbl_status");
    lbl_status_->setFont(style::ui_font(8));
    layout->addLayout(padded(lbl_status_, 10, 0, 0, 0));

    lst_results_ = make_list(this, "lst_results", QAbstractItemView::SingleSelection);
    lst_results_->setAccessibleName(prompt->text());
    layout->addLayout(padded(lst_results_, 10, 5, 10, 5), 1);

    auto* select_button = make_button(this, "Select", "btn_select", 12, false);
    auto* cancel_button = make_button(this, "Cancel", "btn_cancel", 12, true);
    layout->addLayout(button_row({select_button, cancel_button}));

    // One pending search at most: every change restarts the delay.
    pending_search_ = new QTimer(this);
    pending_search_->setSingleShot(true);
    pending_search_->setInterval(SEARCH_DELAY_MS);
    connect(pending_search_, &QTimer::timeout, this, &SearchPicker::look_up);
    connect(txt_search_, &QLineEdit::textChanged, pending_search_, qOverload<>(&QTimer::start));
    connect(txt_search_, &QLineEdit::returnPressed, this, &SearchPicker::look_up);
    connect(lst_results_, &QListWidget::itemDoubleClicked, this, &SearchPicker::select);
    connect(select_button, &QPushButton::clicked, this, &SearchPicker::select);
    connect(cancel_button, &QPushButton::clicked, this, &SearchPicker::reject);
    txt_search_->setFocus();
}

SearchPicker::~SearchPicker() { close_connection(); }

void SearchPicker::look_up() {
    // A search asked for by Return makes the pending one needless.
    pending_search_->stop();
    if (!conn_) return;
    // One search at a time on the one connection: a change that comes while
    // one runs (a timer queued before it) is searched for once it has ended.
    if (searching_) {
        search_again_ = true;
        return;
    }
    searching_ = true;
    search_again_ = false;
    try {
        list_matches();
    } catch (...) {
        searching_ = false;
        throw;
    }
    searching_ = false;
    if (search_again_) pending_search_->start();
}

void SearchPicker::list_matches() {
    const QString term = txt_search_->text().trimmed();
    lst_results_->clear();
    result_names_.clear();
    if (term.size() < MIN_SEARCH_CHARS) {
        lbl_status_->setText(INITIAL_STATUS);
        return;
    }
    lbl_status_->setText(SEARCHING_STATUS);

    const auto found = in_background([&] { return find_picker_matches(*conn_, base_, kind_, term); });
    if (!found.value) {
        lbl_status_->setText(found.error);
        return;
    }
    const auto& results = *found.value;
    for (const auto& result : results) {
        lst_results_->addItem(result.line);
        result_names_.push_back(result.name);
    }
    lbl_status_->setText(search_status(kind_, static_cast<int>(results.size()), term));
}

void SearchPicker::select() {
    const auto selected = lst_results_->selectedItems();
    if (selected.isEmpty()) return;  // nothing chosen: the picker stays open
    const int row = lst_results_->row(selected.front());
    if (row < 0 || static_cast<size_t>(row) >= result_names_.size()) return;
    if (target_) target_->setText(result_names_[static_cast<size_t>(row)]);
    accept();
}

void SearchPicker::done(int result) {
    // The search in hand still uses the connection: the picker stays open
    // until it has ended (the operator's ways out are held off meanwhile).
    if (searching_) return;
    // Every way out (Select, Cancel, the title bar, Escape) closes the connection.
    pending_search_->stop();
    close_connection();
    QDialog::done(result);
}

void SearchPicker::close_connection() {
    if (!conn_) return;
    conn_->unbind();
    conn_.reset();
}

}  // namespace tavimor
