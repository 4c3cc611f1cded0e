#pragma once

#include <functional>
#include <string>

namespace tavisk {

class MainWindow;

// The window's side of the self-update. Until the update service exists it can only say so:
// an automatic check is skipped quietly, a check the user asked for is answered on the status
// line.
class Updater {
  public:
    explicit Updater(MainWindow* window) : window_(window) {}
    void check(bool manual);

  private:
    MainWindow* window_;
};

}  // namespace tavisk
