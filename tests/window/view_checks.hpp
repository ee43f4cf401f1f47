#pragma once

// Checks of what the window's tables and comparison charts show.

#include <QApplication>
#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QWidget>

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <utility>
#include <vector>

#include "app/window/chart_widget.hpp"

namespace varnolo::test {

// Shows `window` at its smallest size (the size it opens with) and lets it lay itself out.
inline void show_at_smallest_size(QWidget& window) {
  window.resize(window.minimumSize());
  window.show();
  QApplication::processEvents();
}

// Whether `table` shows every row, and the text of every cell whole, with no scroll bar.
inline ::testing::AssertionResult shows_whole_table(const QTableWidget& table) {
  if (table.rowCount() == 0) return ::testing::AssertionFailure() << "the table has no rows";
  if (table.verticalScrollBar()->maximum() != 0 || table.horizontalScrollBar()->maximum() != 0)
    return ::testing::AssertionFailure() << "scroll bar ranges " << table.verticalScrollBar()->maximum() << " and "
                                         << table.horizontalScrollBar()->maximum();
  const int last = table.rowCount() - 1;
  const int bottom = table.rowViewportPosition(last) + table.rowHeight(last);
  if (bottom > table.viewport()->height())
    return ::testing::AssertionFailure() << "the last row ends at " << bottom << " of " << table.viewport()->height();
  // Qt leaves a margin on either side of a cell's text.
  const int margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
  const QFontMetrics metrics(table.font());
  for (int row = 0; row < table.rowCount(); ++row)
    for (int column = 0; column < table.columnCount(); ++column) {
      const QTableWidgetItem* item = table.item(row, column);
      if (item == nullptr) continue;
      const int needed = metrics.horizontalAdvance(item->text()) + margins;
      if (table.columnWidth(column) < needed)
        return ::testing::AssertionFailure() << "\"" << item->text().toStdString() << "\" needs " << needed
                                             << " pixels, its column has " << table.columnWidth(column);
    }
  return ::testing::AssertionSuccess();
}

// The last time of each curve of a comparison chart.
inline std::vector<double> curve_ends(SimulationChart* chart) {
  std::vector<double> ends;
  QCustomPlot* plot = chart->graphics();
  for (int i = 0; i < plot->graphCount(); ++i)
    ends.push_back(plot->graph(i)->data()->at(plot->graph(i)->dataCount() - 1)->key);
  return ends;
}

// The points (time, value) of the comparison chart's curve named `name` ("PV (базовые)"), as drawn: a
// run of equal values keeps its ends only. None when the chart has no such curve.
inline std::vector<std::pair<double, double>> curve_points(SimulationChart* chart, const QString& name) {
  std::vector<std::pair<double, double>> points;
  QCustomPlot* plot = chart->graphics();
  for (int i = 0; i < plot->graphCount(); ++i)
    if (plot->graph(i)->name() == name)
      for (auto point = plot->graph(i)->data()->constBegin(); point != plot->graph(i)->data()->constEnd(); ++point)
        points.emplace_back(point->key, point->value);
  return points;
}

}  // namespace varnolo::test
