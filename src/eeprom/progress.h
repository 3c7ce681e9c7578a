// How the progress bar of the transfers shows (TProtocol::draw). The dialogue redraws it in
// place after every block, on a terminal and a pipe alike. The command line writing to a pipe
// or a file shows it once, when the transfer is complete, so that a log holds one bar per
// transfer rather than one per block.
#pragma once

namespace progress {

void showOnlyWhenComplete(bool once);

}  // namespace progress
