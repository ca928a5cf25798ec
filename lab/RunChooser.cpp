/*
 * Reads the run table of a record into plain rows and lets the user tick some of them in a dialog.
 * The rows are read first and handed to the constructor, which makes one tree item for each, in
 * the same order, and keeps the run number in the item's data. The ticks in the tree are the only
 * state of the choice: chosen() gathers them afresh on each call, and both all() and the state of
 * the Open button follow from it.
 */
#include "lab/RunChooser.h"

#include "record/Csv.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum Column { RunColumn, LabelColumn, StartColumn, CounterColumn, MinutesColumn, OutcomeColumn, ValueColumn };

// An outcome of the record in the window's words.
QString outcomeText(const QString &outcome)
{
    if (outcome == QLatin1String("ended"))
        return RunChooser::tr("ended");
    if (outcome == QLatin1String("aborted"))
        return RunChooser::tr("aborted");
    if (outcome == QLatin1String("interrupted"))
        return RunChooser::tr("interrupted");
    // A word other than these three, an empty one too, is shown as the record has it,
    // untranslated.
    return outcome;
}

} // namespace

std::optional<QList<RecordedRunRow>> recordedRunRows(const QString &runsPath, QString &error)
{
    QFile file(runsPath);
    if (!openRegularFile(file, error))
        return std::nullopt;
    CsvReader reader(file);
    CsvRow row;
    // A first row that cannot be read and one without a "run" column end in the same error; no
    // other column is required.
    if (!reader.next(row) || row.indexOf("run") < 0) {
        error = RunChooser::tr("%1 is no measurement record: its first row names no runs").arg(runsPath);
        return std::nullopt;
    }
    // Columns are found by name, so their order in the file does not matter. They must be looked
    // up before the loop, which reads the data rows into the same row object.
    const qsizetype run = row.indexOf("run"), label = row.indexOf("label"), start = row.indexOf("start"),
                    counter = row.indexOf("counter"), elapsed = row.indexOf("elapsed_s"),
                    outcome = row.indexOf("outcome"), quantity = row.indexOf("quantity"), value = row.indexOf("value");
    QList<RecordedRunRow> rows;
    while (reader.next(row)) {
        bool ok = false;
        RecordedRunRow r;
        r.run = row.value(run).toLongLong(&ok);
        // A row whose run number does not parse is left out without an error, and the rows after
        // it are still read.
        if (!ok)
            continue;
        r.label = QString::fromUtf8(row.value(label));
        r.start = QDateTime::fromString(QString::fromLatin1(row.value(start)), Qt::ISODate);
        r.counter = QString::fromUtf8(textFromCsv(row.value(counter)));
        // Seconds become minutes, so 90 gives 1.5; a text that is no number gives 0.
        r.minutes = row.value(elapsed).toDouble() / 60;
        r.outcome = QString::fromUtf8(row.value(outcome));
        // Both texts go in with one arg() call, so a "%2" within the quantity is not taken for a
        // placeholder. Without a quantity the text would begin with a space, which trimmed()
        // removes.
        if (!row.value(value).isEmpty())
            r.value = QStringLiteral("%1 %2").arg(QString::fromUtf8(row.value(quantity)), QString::fromUtf8(row.value(value)))
                          .trimmed();
        rows << r;
    }
    return rows;
}

RunChooser::RunChooser(const QString &record, const QList<RecordedRunRow> &rows, bool canAdd, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("chooseRuns"));
    setWindowTitle(tr("Runs of %1").arg(QFileInfo(record).fileName()));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(tr("&Tick the runs to open (a click on the box, or Space):"));
    list_ = new QTreeWidget;
    list_->setObjectName(QStringLiteral("recordRuns"));
    label->setBuddy(list_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setHeaderLabels({tr("Run"), tr("Label"), tr("Start"), tr("Counter"), tr("min"), tr("Outcome"), tr("Value")});
    QLocale numbers;
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    for (const RecordedRunRow &r : rows) {
        auto *item = new QTreeWidgetItem(list_);
        item->setText(RunColumn, QString::number(r.run));
        // The number is kept as data beside its text, so that chosen() need not parse what is
        // displayed.
        item->setData(RunColumn, Qt::UserRole, r.run);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Qt draws a box only for an item that has a check state, so it is set even though it is
        // unticked.
        item->setCheckState(RunColumn, Qt::Unchecked);
        item->setText(LabelColumn, r.label == QLatin1String("background") ? tr("background") : r.label);
        item->setText(StartColumn, r.start.isValid() ? r.start.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString());
        item->setText(CounterColumn, r.counter);
        // Two decimals below ten minutes, one from there on: 2.5 shows as 2.50 and 12.34 as 12.3,
        // with the locale's decimal sign.
        item->setText(MinutesColumn, numbers.toString(r.minutes, 'f', r.minutes < 10 ? 2 : 1));
        item->setText(OutcomeColumn, outcomeText(r.outcome));
        item->setText(ValueColumn, r.value);
    }
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The record's last row becomes the current one; an empty record has no item to make current.
    if (list_->topLevelItemCount() > 0)
        list_->setCurrentItem(list_->topLevelItem(list_->topLevelItemCount() - 1));
    add_ = new QCheckBox(tr("A&dd to the runs shown"));
    add_->setObjectName(QStringLiteral("addToShown"));
    add_->setEnabled(canAdd);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    // The widgets were made without a parent; the layout already belongs to the dialog, so adding
    // them here makes the dialog their owner.
    layout->addWidget(label);
    layout->addWidget(list_, 1);
    layout->addWidget(add_);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only after the items are filled, since each text set on an item would emit
    // itemChanged too. The direct call that follows gives Open its first state: disabled, as
    // nothing is ticked yet.
    connect(list_, &QTreeWidget::itemChanged, this, [this] { ticksChanged(); });
    ticksChanged();
    resize(760, 420);
}

void RunChooser::ticksChanged()
{
    buttons_->button(QDialogButtonBox::Open)->setEnabled(!chosen().isEmpty());
}

QList<qint64> RunChooser::chosen() const
{
    QList<qint64> runs;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (const QTreeWidgetItem *item = list_->topLevelItem(i); item->checkState(RunColumn) == Qt::Checked)
            runs << item->data(RunColumn, Qt::UserRole).toLongLong();
    return runs;
}

bool RunChooser::all() const
{
    // Counts are enough, as the ticked runs come from the same items. With no rows this is true, 0
    // being equal to 0, though Open is then disabled.
    return chosen().size() == list_->topLevelItemCount();
}

bool RunChooser::adding() const
{
    // A box disabled by canAdd counts as not adding, whatever its tick.
    return add_->isEnabled() && add_->isChecked();
}
