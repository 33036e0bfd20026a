#include "ModuleList.h"

#include "platform/AnsiText.h"

#include <QEvent>

// The pointer lasts only until the next append or clear, which may move or destroy the records.
const MODULE_DATA* TModuleTable::find(const QByteArray& address) const
{
    const auto at = index_.constFind(address);
    return at == index_.constEnd() ? nullptr : &records_[*at];
}

void TModuleTable::append(const MODULE_DATA& record)
{
    // Taken before push_back, size() is the new record's position. Duplicates and a full table are
    // for the caller to test.
    index_.insert(record.address, records_.size());
    records_.push_back(record);
}

void TModuleTable::clear()
{
    records_ = {}; // a full table's array is megabytes: give it back, not just empty it
    index_.clear();
}

QByteArray ModeText(const QByteArray& wcpu)
{
    if (wcpu == "2.0.0")
        return "infra|ap";
    if (wcpu == "1.4.0")
        return "infra|adhoc";
    return "unknow";
}

TModuleListModel::TModuleListModel(const TModuleTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table)
{
}

void TModuleListModel::rebuild()
{
    const int rows = static_cast<int>(table_.size());
    // Fewer records than rows means the table was cleared, so the rows start afresh; otherwise
    // they stay and lose their ticks. With 3 rows and 5 records, rows 3 and 4 are inserted.
    if (rows < rows_) {
        clear();
    } else if (checkedCount_ > 0) {
        setAllChecked(false);
    }
    if (rows == rows_)
        return;
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    checked_.resize(static_cast<size_t>(rows_), false);
    endInsertRows();
}

void TModuleListModel::clear()
{
    beginResetModel();
    rows_ = 0;
    checked_.clear();
    checkedCount_ = 0;
    endResetModel();
}

void TModuleListModel::setAllChecked(bool checked)
{
    // Without rows, rows_ - 1 would give the signal an invalid index.
    if (rows_ == 0)
        return;
    checked_.assign(checked_.size(), checked);
    checkedCount_ = checked ? rows_ : 0;
    emit dataChanged(index(0, 0), index(rows_ - 1, 0), {Qt::CheckStateRole});
}

int TModuleListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int TModuleListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant TModuleListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_)
        return {};
    if (role == Qt::CheckStateRole && index.column() == 0)
        return isChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole)
        return {};
    const MODULE_DATA& m = table_[index.row()];
    switch (index.column()) {
    case 0: return platform::FromAnsi(m.address);
    case 1: return platform::FromAnsi(m.mac);
    case 2: return platform::FromAnsi(m.mcpu);
    case 3: return platform::FromAnsi(ModeText(m.wcpu));
    case 4: return platform::FromAnsi(m.cap);
    }
    return {};
}

bool TModuleListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    const auto row = static_cast<size_t>(index.row());
    const bool checked = value.value<Qt::CheckState>() == Qt::Checked;
    // The count moves only on a real change, so ticking a ticked row again cannot count it twice.
    if (checked_[row] != checked) {
        checked_[row] = checked;
        checkedCount_ += checked ? 1 : -1;
    }
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant TModuleListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const captions[] = {"address", "mac", "mcpu", "mode", "cap"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
        return QString::fromLatin1(captions[section]);
    return {};
}

Qt::ItemFlags TModuleListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool TModuleListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                      const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const bool key = event->type() == QEvent::KeyPress;
    // Only column 0 is checkable, so a key press on another cell is handled as if made there;
    // mouse events keep their own cell.
    return QStyledItemDelegate::editorEvent(event, model, option,
                                            key ? index.siblingAtColumn(0) : index);
}
