// The composer: lays a report's bands out on pages by the band model and turns their elements
// into the page model's items.
//
// The band model: the page header opens every page and the page footer closes it at the foot
// of the printable area; the title bands, then each sub-detail band with its header and footer,
// then the summary bands follow one another down the page. A band that does not fit above the
// page footer moves to the next page (on a page that holds nothing else yet it prints anyway), a
// group header that starts on a new page does so unless the page is still empty, and a sub-detail
// band prints once per row of its data source. A section (a sub-detail band with its header and
// footer) that moves on to a new page in the middle may open that page with its continuation:
// its continuation band, and while its rows run its header's heading row again
// (TSubDetailBand::ContinuationBand, RepeatedHeaderTop); they take their room from the page's
// rows.
#pragma once

#include "TLayoutModel.h"
#include "TPageModel.h"

class TTextMeasurer;

// One generation of the pages: the report's before-print handler, then the bands in order.
TPageModel ComposePages(TReport& report, TTextMeasurer& measurer);
