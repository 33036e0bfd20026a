#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QStyledItemDelegate>

#include <vector>

// One module that answered a search; filled once, when it is appended.
struct MODULE_DATA {
    QByteArray address;
    QByteArray sn;
    QByteArray mac;
    QByteArray wcpu;
    QByteArray mcpu;
    QByteArray cap;
};

// The module table in arrival order, with an index for the duplicate test. It holds at most
// kMaxModules records (a whole /16 network), so a flood of answers from spoofed senders cannot
// grow it without bound.
class TModuleTable {
public:
    static constexpr qsizetype kMaxModules = 65536;

    const MODULE_DATA& operator[](qsizetype i) const { return records_[static_cast<size_t>(i)]; }
    qsizetype size() const { return static_cast<qsizetype>(records_.size()); }
    bool isEmpty() const { return records_.empty(); }
    bool contains(const QByteArray& address) const { return index_.contains(address); }
    bool isFull() const { return size() >= capacity_; }
    const MODULE_DATA* find(const QByteArray& address) const;
    void append(const MODULE_DATA& record);
    void clear();
    // Lowers the bound, so a test can reach it with a few answers.
    void setCapacityForTest(qsizetype capacity) { capacity_ = capacity; }

private:
    qsizetype capacity_ = kMaxModules;
    std::vector<MODULE_DATA> records_;
    QHash<QByteArray, size_t> index_;
};

// "infra|ap", "infra|adhoc" or "unknow" for a module's wcpu version text.
QByteArray ModeText(const QByteArray& wcpu);

// The rows of the module list: the first `rowCount` records of the table, each with a tick.
class TModuleListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TModuleListModel(const TModuleTable& table, QObject* parent = nullptr);

    // Shows the table's records as fresh, unticked rows. The table only grows between clears,
    // so its new records are appended as rows: a rebuild costs what it adds, not the whole list.
    void rebuild();
    void clear();

    bool isChecked(int row) const { return checked_[static_cast<size_t>(row)]; }
    int checkedCount() const { return checkedCount_; }
    void setAllChecked(bool checked);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    const TModuleTable& table_;
    int rows_ = 0;
    std::vector<bool> checked_;
    int checkedCount_ = 0;
};

// Draws the module list's cells; Space on any cell of a row ticks the row, whose check box sits in
// its first cell.
class TModuleListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};
