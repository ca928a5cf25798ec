#pragma once
// The table beside the graph: a row a point, with its run, its time or value,
// its count, its rate with σ, and whether the fit takes it (a check box the
// student clicks, or Space on the row).
#include "lab/LabSession.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <functional>

class PointTable : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { RunColumn, XColumn, CountColumn, RateColumn, FitColumn, Columns };

    // The points as they are now: rows appended where the old ones are kept
    // (a poll adds one), all of them again otherwise.
    void setPoints(const QList<LabPoint> &points, const QString &xTitle);
    const QList<LabPoint> &points() const { return points_; }

    // Told when a row's check box is clicked: the point and whether it is now left out.
    std::function<void(const LabPoint &point, bool excluded)> OnToggled;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<LabPoint> points_;
    QString xTitle_;
    bool wholeX_ = false;
};
