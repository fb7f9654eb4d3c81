#include "ttreeview.h"

#include "tapplication.h"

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
