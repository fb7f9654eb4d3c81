#include "ttreeview.h"

#include "tapplication.h"

#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>

namespace {

class FixedHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), TTreeView::ItemHeight};
    }
};

} // namespace

TTreeView::TTreeView(QWidget *parent) : QTreeWidget(parent)
{
    setItemDelegate(new FixedHeightDelegate(this));
    setUniformRowHeights(true);
    setHeaderHidden(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIndentation(16);
    // The selection mark shows only while the tree has the focus.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Inactive, QPalette::Base));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText, colours.color(QPalette::Inactive, QPalette::Text));
    setPalette(colours);

    changeTimer_.setSingleShot(true);
    changeTimer_.setInterval(1);
    connect(this, &QTreeWidget::itemSelectionChanged, &changeTimer_, qOverload<>(&QTimer::start));
    connect(&changeTimer_, &QTimer::timeout, this, [this] {
        TApplication::guarded([this] {
            if (OnChange)
                OnChange();
        });
    });
}

QTreeWidgetItem *TTreeView::Items(int index) const
{
    QTreeWidgetItemIterator it(const_cast<TTreeView *>(this));
    for (int i = 0; *it; ++it, ++i) {
        if (i == index)
            return *it;
    }
    return nullptr;
}

// Fusion draws arrows and no lines. The tree has the usual look instead:
// dotted lines joining each node to its siblings and parent, the top level
// included, and a boxed plus or minus on nodes with children.
void TTreeView::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    const QAbstractItemModel *items = model();
    const auto hasNextSibling = [items](const QModelIndex &node) {
        return node.row() + 1 < items->rowCount(node.parent());
    };
    // One pixel on, one off; the pattern is fixed to the viewport, so the
    // dots of neighbouring rows line up.
    const QBrush dots(palette().color(QPalette::Dark), Qt::Dense4Pattern);
    const int indent = indentation();
    const int midY = rect.top() + rect.height() / 2;

    // The node's own column: up to its parent or previous sibling (the very
    // first node has neither), across to its caption, down to its next sibling.
    int left = rect.right() + 1 - indent;
    const int midX = left + indent / 2;
    const bool first = !index.parent().isValid() && index.row() == 0;
    const int top = first ? midY : rect.top();
    const int bottom = hasNextSibling(index) ? rect.bottom() : midY;
    painter->fillRect(QRect(midX, top, 1, bottom - top + 1), dots);
    painter->fillRect(QRect(midX, midY, left + indent - midX, 1), dots);

    // Further left, the lines of ancestors that have siblings still to come.
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        left -= indent;
        if (hasNextSibling(ancestor))
            painter->fillRect(QRect(left + indent / 2, rect.top(), 1, rect.height()), dots);
    }

    if (!items->hasChildren(index))
        return;
    const QRect box(midX - 4, midY - 4, 9, 9);
    painter->fillRect(box, palette().color(QPalette::Dark));
    painter->fillRect(box.adjusted(1, 1, -1, -1), palette().color(QPalette::Base));
    const QColor sign = palette().color(QPalette::Text);
    painter->fillRect(QRect(midX - 2, midY, 5, 1), sign);
    if (!isExpanded(index))
        painter->fillRect(QRect(midX, midY - 2, 1, 5), sign);
}
