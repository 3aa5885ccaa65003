#include "settings/AboutDlg.h"

namespace zk {

namespace {

// Built when the library is loaded, before any of its code runs (constant
// initialisation); it holds no window between its runs. Never destroyed: the
// union's destructor leaves the dialog standing at exit.
union AboutDlgStorage {
    CAboutDlg dialog;
    constexpr AboutDlgStorage() : dialog() {}
    ~AboutDlgStorage() {}
};
constinit AboutDlgStorage g_aboutDlg;

}  // namespace

constinit CAboutDlg& theAboutDlg = g_aboutDlg.dialog;

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(CDataExchange& dx) {
    CDialog::DoDataExchange(dx);  // nothing to exchange
}

}  // namespace zk
