/*
 * Keeps a copy of the session's points and turns them into cells when the view asks. setPoints()
 * compares the new list with the old and announces the smallest change it can: rows changed, rows
 * added, or a whole reset. A click on a check box changes nothing in the copy; it goes out through
 * OnToggled, and the new state arrives with the next setPoints().
 */
#include "lab/PointTable.h"

#include "lab/ResultText.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Whether two points are the same measurement, whatever their count or state; setPoints() keeps
// the view's rows by this.
bool sameRow(const LabPoint &a, const LabPoint &b)
{
    return a.place == b.place && a.interval == b.interval && a.background == b.background;
}

// The same row as shown: its count, time, state.
bool sameShown(const LabPoint &a, const LabPoint &b)
{
    return a.excluded == b.excluded && a.outside == b.outside && a.live == b.live && a.run == b.run && a.x == b.x
           && a.observation.count == b.observation.count && a.observation.begin == b.observation.begin
           && a.observation.end == b.observation.end;
}

} // namespace

void PointTable::setPoints(const QList<LabPoint> &points, const QString &xTitle)
{
    // The same rows (a click left one out, a poll added one): they change in
    // place and keep the current row; other rows: the table anew.
    const bool kept = xTitle == xTitle_ && points.size() >= points_.size()
                      && std::equal(points_.begin(), points_.end(), points.begin(), sameRow);
    // x in whole numbers where every x is one (a sample's number, whole
    // millimetres), else with two decimals.
    const bool whole = std::all_of(points.begin(), points.end(), [](const LabPoint &p) {
        // A background shows a word in place of x, so its x does not decide the format.
        return p.background || (std::abs(p.x) < 1e9 && p.x == std::round(p.x));
    });
    // A change of format touches the whole x column: after 1, 2 and 3, a new 4.5 turns “1” into
    // “1.00”, so the rows are announced anew.
    if (!kept || whole != wholeX_) {
        beginResetModel();
        points_ = points;
        xTitle_ = xTitle;
        wholeX_ = whole;
        endResetModel();
        return;
    }
    // Only the rows that changed are told (a poll changes none or the last).
    const qsizetype old = points_.size();
    // One span covers the changes: if rows 2 and 7 differ, rows 2 to 7 are announced.
    int first = -1, last = -1;
    for (qsizetype i = 0; i < old; ++i)
        if (!sameShown(points_.at(i), points.at(i))) {
            first = first < 0 ? int(i) : first;
            last = int(i);
        }
    if (points.size() > old) {
        // The rows must be announced before the list grows: from 10 points to 12, these are rows
        // 10 and 11.
        beginInsertRows({}, int(old), int(points.size()) - 1);
        points_ = points;
        endInsertRows();
    } else {
        points_ = points;
    }
    // Sent after the new list is in place, because views answer by calling data().
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, Columns - 1));
}

int PointTable::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(points_.size());
}

int PointTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant PointTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= points_.size())
        return {};
    const LabPoint &p = points_.at(index.row());
    if (index.column() == FitColumn && role == Qt::CheckStateRole)
        return p.excluded ? Qt::Unchecked : Qt::Checked;
    if (role == Qt::TextAlignmentRole)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    // No group separator: a German "1.527" pulses reads as a decimal.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const double minutes = p.observation.minutes();
    switch (index.column()) {
    case RunColumn:
        return p.run > 0 ? QString::number(p.run) : (p.live ? tr("now") : QString());
    case XColumn:
        // Without whole numbers, 99.5 reads “99.50”, while 123.4 reads “123”.
        return p.background ? tr("background")
                            : locale.toString(p.x, 'f', wholeX_ || std::abs(p.x) >= 100 ? 0 : 2);
    case CountColumn:
        return locale.toString(qint64(p.observation.count));
    case RateColumn: {
        // Without counting time there is no rate: the cell stays empty instead of dividing by
        // zero.
        if (!(minutes > 0))
            return {};
        // The σ of a count is its square root: 400 pulses in 4 min give 100 ± 5.
        return localFigure(p.observation.count / minutes, std::sqrt(p.observation.count) / minutes);
    }
    case FitColumn:
        return p.outside ? tr("outside the range") : QString();
    }
    return {};
}

// Accepts only the check box of the fit's column. True means the click was passed on, not that
// points_ has changed.
bool PointTable::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != FitColumn || role != Qt::CheckStateRole || index.row() >= points_.size())
        return false;
    const bool excluded = value.toInt() == Qt::Unchecked;
    if (OnToggled)
        OnToggled(points_.at(index.row()), excluded);
    return true;
}

Qt::ItemFlags PointTable::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == FitColumn)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant PointTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case RunColumn:
        return tr("Run");
    case XColumn:
        return xTitle_;
    case CountColumn:
        return tr("Pulses");
    case RateColumn:
        return tr("Rate ± σ, ipm");
    case FitColumn:
        return tr("In the fit");
    }
    return {};
}
