#include "settings/AboutDlg.h"

namespace zk {

// Built when the library is loaded, before any of its code runs (constant
// initialisation); it holds no window between its runs.
constinit CAboutDlg theAboutDlg;

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange& dx) {
    CDialog::DoDataExchange(dx);  // nothing to exchange
}

}  // namespace zk
