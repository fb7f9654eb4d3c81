#pragma once

#include <QTimer>
#include <QTreeWidget>
#include <functional>

// A tree whose change event comes from the event loop after the selection has
// settled: every selection change restarts a 1 ms single-shot timer, so quick
// changes give one event with the last selection in place. Nothing selects a
// node by itself (not building, not focus, not expanding or collapsing).
class TTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TTreeView(QWidget *parent = nullptr);

    std::function<void()> OnChange;

    // The node at a depth-first index over all nodes, collapsed ones included.
    QTreeWidgetItem *Items(int index) const;

    static constexpr int ItemHeight = 15;

protected:
    void drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const override;

private:
    QTimer changeTimer_;
};
