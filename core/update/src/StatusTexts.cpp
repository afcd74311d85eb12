/*
 * Builds the texts and numbers of the progress display: status lines with font tags, sizes and
 * rates with fixed decimals, bar positions and whole percents. The formatted numbers pass through
 * fixed, which shows a value it cannot represent as zero. The decimal separator comes in as a
 * parameter, so formatting itself asks no locale, and the functions here keep no state between
 * calls.
 */
#include "kelra/core/update/StatusTexts.h"

#include "kelra/common/RegionalFormat.h"

#include <cmath>
#include <system_error>

namespace kelra::update {

namespace {

// Scales to a whole number and puts the separator in as text: 1.5 with two decimals and a comma
// becomes 150, then "1,50".
std::string fixed(double value, int decimals, char separator)
{
    // Sizes and rates are never negative; anything else is shown as nothing.
    if (!std::isfinite(value) || value < 0.0)
        value = 0.0;
    // Halves round away from zero, as the display patterns always did.
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;
    const double scaled = std::round(value * scale);
    // long long ends near 9.22e18, and casting a larger double is undefined. Such a value is shown
    // as zero; the nested call gets 0.0 and so cannot recurse again.
    if (scaled >= 9.0e18)
        return fixed(0.0, decimals, separator);
    std::string digits = std::to_string(static_cast<long long>(scaled));
    // Pads until one digit is left before the separator: 0.05 with two decimals gives "5", then
    // "005", then "0.05".
    if (digits.size() <= static_cast<std::size_t>(decimals))
        digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    std::string text = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
    if (decimals > 0) {
        text += separator;
        text += digits.substr(digits.size() - static_cast<std::size_t>(decimals));
    }
    return text;
}

} // namespace

std::string DownloadStatusText(long long index, long long total)
{
    return "<font color=ce5815>Baixando Arquivos " + std::to_string(index) + " de " +
           std::to_string(total) + "...</font>";
}

std::string TransferStatusText(long long index, long long total, std::int64_t receivedBytes,
                               std::int64_t expectedBytes, double kilobytesPerSecond,
                               char decimalSeparator)
{
    // Two divisions by 1024 turn bytes into the MB shown: 1572864 bytes are 1.5 and appear as
    // 1.50.
    const double received = static_cast<double>(receivedBytes) / 1024.0 / 1024.0;
    const double expected = static_cast<double>(expectedBytes) / 1024.0 / 1024.0;
    std::string text = "<font color=ce5815>Baixando Arquivos " + std::to_string(index) + " de " +
                       std::to_string(total) + "</font> ";
    text += "<font color=red>";
    text += FormatFixed2(received, decimalSeparator);
    text += " MB / ";
    text += FormatFixed2(expected, decimalSeparator);
    text += " MB (";
    text += FormatRate(kilobytesPerSecond, decimalSeparator);
    text += ")</font>";
    return text;
}

std::string CompletionText(std::string_view version)
{
    std::string text = "<font color=ce5815>O seu jogo está atualizado - Versão do jogo: ";
    text += version;
    text += "</font>";
    return text;
}

std::string IncompleteText(long long failed, long long total)
{
    return "<font color=ce5815>Falha ao atualizar " + std::to_string(failed) + " de " +
           std::to_string(total) +
           " arquivos - feche o launcher e abra-o novamente para tentar outra vez.</font>";
}

std::string UncheckedText()
{
    return "<font color=ce5815>Falha ao verificar os arquivos do jogo - feche o launcher e "
           "abra-o novamente para tentar outra vez.</font>";
}

std::string FormatFixed2(double value, char decimalSeparator)
{
    return fixed(value, 2, decimalSeparator);
}

std::string FormatRate(double kilobytesPerSecond, char decimalSeparator)
{
    return fixed(kilobytesPerSecond, 3, decimalSeparator) + " KB/s";
}

// 100 percent gives 682. Nothing is clamped, so 150 percent gives 1023.
int PageBarValue(double percent)
{
    // nearbyint rounds in the current mode, which is to-nearest with ties to even.
    return static_cast<int>(std::nearbyint(percent * 6.82));
}

// Position 1 of 2 is 50 percent and gives 341. A maximum of zero or less gives 0, which also
// avoids the division by zero.
int PageBarValue(std::int64_t position, std::int64_t maximum)
{
    if (maximum <= 0)
        return 0;
    return PageBarValue(static_cast<double>(position) * 100.0 / static_cast<double>(maximum));
}

// Capped at the top only: 3 of 2 gives 100, while a negative count stays negative. Halves round
// away from zero, so 1 of 8, or 12.5, gives 13, and 996 of 1000 already reads 100.
int WholePercent(std::int64_t received, std::int64_t maximum)
{
    if (maximum <= 0)
        return 0;
    const double percent = static_cast<double>(received) * 100.0 / static_cast<double>(maximum);
    if (percent > 100.0)
        return 100;
    return static_cast<int>(std::round(percent));
}

char LocaleDecimalSeparator()
{
    return UserDecimalSeparator();
}

} // namespace kelra::update
