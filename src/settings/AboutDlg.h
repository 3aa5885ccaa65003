#pragma once
// The About box: a picture, the product name with its version, a web address
// and the credits (dialog template 9015). It opens from the settings dialog's
// "O pluginie" button only. It exchanges nothing and routes nothing of its
// own: OK, Enter and Escape close it by the standard behaviour.

#include "platform/ResourceIds.h"
#include "settings/DialogBase.h"

namespace zk {

class CAboutDlg : public CDialog {
  public:
    constexpr CAboutDlg() : CDialog(kAboutDialogTemplate) {}
    ~CAboutDlg() override;

  protected:
    void DoDataExchange(CDataExchange& dx) override;
};

// The one About box, shown again and again by the same object; never
// destroyed (see common/NeverDestroyed.h).
extern CAboutDlg& theAboutDlg;

}  // namespace zk
