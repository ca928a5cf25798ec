#pragma once
// The class's results in the window: a row a run (a group's or a student's)
// with its label, start, counter, the figure the class compares with its σ
// and profile interval, χ²_λ/ndf and p, its pull against the others (marked
// beyond 3σ) and its warnings; under it the weighted mean, the consistency
// test and the joint fit, a line each; and all of it for the clipboard, as
// tab-separated text and as an HTML table. In the window's language.
#include "experiment/ClassResults.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <optional>

class ClassTable : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        GroupColumn,
        RunsColumn,
        StartColumn,
        CounterColumn,
        FigureColumn,
        IntervalColumn,
        Chi2Column,
        PColumn,
        PullColumn,
        WarningsColumn,
        Columns
    };

    void setResults(const std::optional<ClassResults> &results);
    const std::optional<ClassResults> &results() const { return results_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A cell's text as the table shows it.
    QString cell(int row, int column) const;

private:
    std::optional<ClassResults> results_;
};

// The lines under the table: the weighted mean and its σ's rule, the
// consistency χ² and p with the Birge ratio, the mean's σ enlarged by it,
// each run marked, and the joint fit where one was made (or why not).
QStringList classSummary(const ClassResults &results, const std::optional<FitReport> &joint,
                         const QString &jointError);

// The joint fit in a line: its half-life with σ, χ²_λ/ndf and p.
QString jointLine(const FitReport &joint);

// The table with its lines for the clipboard: tab-separated text, and an
// HTML table that a spreadsheet or a word processor takes as one.
QString classTsv(const ClassTable &table, const QStringList &summary);
QString classHtml(const ClassTable &table, const QStringList &summary);
