#include "ZRSoftwareUpdateController.h"

ZRSoftwareUpdateController& ZRSoftwareUpdateController::shared()
{
    static ZRSoftwareUpdateController controller;
    return controller;
}
