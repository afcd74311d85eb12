#pragma once
// The status texts the update engine shows in the page, and the number formats they use.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelra::update {

inline constexpr std::string_view kStatusFolders =
    "<font color=ce5815>Verificando Integridade dos Arquivos 1 de 3...</font>";
inline constexpr std::string_view kStatusFileList =
    "<font color=ce5815>Verificando Integridade dos Arquivos 2 de 3...</font>";
inline constexpr std::string_view kStatusScan =
    "<font color=ce5815>Verificando Integridade dos Arquivos 3 de 3...</font>";

// "<font color=ce5815>Baixando Arquivos i de n...</font>"
std::string DownloadStatusText(long long index, long long total);

// "<font color=ce5815>Baixando Arquivos i de n</font> <font color=red>r MB / e MB (k KB/s)</font>"
std::string TransferStatusText(long long index, long long total, std::int64_t receivedBytes,
                               std::int64_t expectedBytes, double kilobytesPerSecond,
                               char decimalSeparator);

// "<font color=ce5815>O seu jogo está atualizado - Versão do jogo: <version></font>"
std::string CompletionText(std::string_view version);

// Shown instead of the completion when items of the run could not be installed.
std::string IncompleteText(long long failed, long long total);
// The end of a run whose catalogue or files could not all be checked.
std::string UncheckedText();

// Pattern "#0.00": at least one digit before the separator, exactly two after it.
std::string FormatFixed2(double value, char decimalSeparator);
// Pattern "0.000 KB/s".
std::string FormatRate(double kilobytesPerSecond, char decimalSeparator);

// A percentage of the page bar's full width (682), rounded with halves to the even neighbour.
int PageBarValue(double percent);
// position × 100 ÷ maximum × 6.82, rounded as above; 0 when maximum is not positive.
int PageBarValue(std::int64_t position, std::int64_t maximum);

// Whole percentage of received in maximum, never above 100 (0 when maximum is not positive).
int WholePercent(std::int64_t received, std::int64_t maximum);

// The user's decimal separator: the regional settings on Windows, the locale on POSIX ('.'
// when there is none).
char LocaleDecimalSeparator();

} // namespace kelra::update
