/*
 * Builds the demo window once, in the constructor, from top to bottom: heading, logging state,
 * options, Quit button. The options are read while the window is built, and a throw from
 * ReadGameConfig selects a message label in place of the table. Nothing is read again later, so
 * the window shows the file as it was at construction.
 */
#include "ClientWindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kelra::client {

ClientWindow::ClientWindow(const LaunchCheck& check, const std::filesystem::path& configFile)
{
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    resize(520, 520);
    // Giving the layout this window as parent installs it, and widgets added to it become the
    // window's children, so Qt deletes them and no delete is needed here.
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("<h2>Vardo2</h2><p>Demo game client, started by "
                                              "the launcher.</p>"));
    layout->addWidget(heading);
    layout->addWidget(new QLabel(check.logging ? QStringLiteral("Logging: on (--enablelog)")
                                               : QStringLiteral("Logging: off")));
    const QString path = QString::fromStdString(configFile.string());
    try {
        // Read before any option widget is added: when this throws, the layout gets only the
        // message from the handler.
        const auto values = ReadGameConfig(configFile);
        layout->addWidget(new QLabel(QStringLiteral("Options read from %1:").arg(path)));
        auto* table = new QTableWidget(static_cast<int>(values.size()), 2);
        table->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
        table->verticalHeader()->setVisible(false);
        table->horizontalHeader()->setStretchLastSection(true);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        for (int row = 0; row < static_cast<int>(values.size()); ++row) {
            const auto& [key, value] = values[static_cast<std::size_t>(row)];
            table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(key)));
            table->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(value)));
        }
        table->resizeColumnToContents(0);
        layout->addWidget(table, 1);
    } catch (const std::exception&) {
        layout->addWidget(
            new QLabel(QStringLiteral("No game options: %1 cannot be read.").arg(path)));
        // Takes the spare height that the table would have taken, which keeps Quit at the bottom
        // edge.
        layout->addStretch(1);
    }
    auto* quit = new QPushButton(QStringLiteral("Quit"));
    connect(quit, &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(quit, 0, Qt::AlignRight);
}

} // namespace kelra::client
