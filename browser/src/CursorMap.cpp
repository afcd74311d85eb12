/*
 * Turns the value of a CSS cursor property into the browser's cursor constant. The text is
 * compared with a fixed table first, then tested for a leading url(, and whatever is left gets the
 * ordinary arrow, so a caller receives a usable cursor for unknown text too. There is no state
 * besides the constant table.
 */
#include <kelra/browser/OffscreenBrowser.h>
#include <string_view>
#include <utility>

namespace kelra::browser {

CursorType CursorTypeFromCss(const std::string& cssCursor)
{
    using enum CursorType;
    static constexpr std::pair<std::string_view, CursorType> kMap[] = {
        {"default", CT_POINTER},
        {"auto", CT_POINTER},
        {"crosshair", CT_CROSS},
        {"pointer", CT_HAND},
        {"text", CT_IBEAM},
        {"vertical-text", CT_VERTICALTEXT},
        {"wait", CT_WAIT},
        {"help", CT_HELP},
        {"e-resize", CT_EASTRESIZE},
        {"n-resize", CT_NORTHRESIZE},
        {"ne-resize", CT_NORTHEASTRESIZE},
        {"nw-resize", CT_NORTHWESTRESIZE},
        {"s-resize", CT_SOUTHRESIZE},
        {"se-resize", CT_SOUTHEASTRESIZE},
        {"sw-resize", CT_SOUTHWESTRESIZE},
        {"w-resize", CT_WESTRESIZE},
        {"ns-resize", CT_NORTHSOUTHRESIZE},
        {"ew-resize", CT_EASTWESTRESIZE},
        {"nesw-resize", CT_NORTHEASTSOUTHWESTRESIZE},
        {"nwse-resize", CT_NORTHWESTSOUTHEASTRESIZE},
        {"col-resize", CT_COLUMNRESIZE},
        {"row-resize", CT_ROWRESIZE},
        {"all-scroll", CT_MIDDLEPANNING},
        {"move", CT_MOVE},
        {"cell", CT_CELL},
        {"context-menu", CT_CONTEXTMENU},
        {"alias", CT_ALIAS},
        {"progress", CT_PROGRESS},
        {"no-drop", CT_NODROP},
        {"copy", CT_COPY},
        {"none", CT_NONE},
        {"not-allowed", CT_NOTALLOWED},
        {"zoom-in", CT_ZOOMIN},
        {"-webkit-zoom-in", CT_ZOOMIN},
        {"zoom-out", CT_ZOOMOUT},
        {"-webkit-zoom-out", CT_ZOOMOUT},
        {"grab", CT_GRAB},
        {"-webkit-grab", CT_GRAB},
        {"grabbing", CT_GRABBING},
        {"-webkit-grabbing", CT_GRABBING},
    };
    // The whole string must equal a table name, with case and spaces counting: "pointer" gives
    // CT_HAND, while "Pointer" or "pointer " finds no entry. Names are unique in the table, so the
    // order of its rows doesn't affect the answer.
    for (const auto& [name, type] : kMap)
        if (name == cssCursor)
            return type;
    // A url() cursor without a keyword fallback is a picture of the page's own.
    if (cssCursor.rfind("url(", 0) == 0)
        return CT_CUSTOM;
    // Reached by an empty string and by names the table lacks.
    return CT_POINTER;
}

} // namespace kelra::browser
