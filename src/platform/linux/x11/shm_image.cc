#include "shm_image.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

#include "x_error_trap.h"

namespace tavlio {

std::unique_ptr<ShmImage> ShmImage::create(Display* display, int width, int height) {
  if (width <= 0 || height <= 0)
    return nullptr;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (visual->c_class != TrueColor || (depth != 24 && depth != 32))
    return nullptr;
  std::unique_ptr<ShmImage> img(new ShmImage(display, width, height));
  if (XShmQueryExtension(display)) {
    XErrorTrap trap(display);
    img->image_ = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &img->info_,
                                  unsigned(width), unsigned(height));
    if (img->image_) {
      img->info_.shmid = shmget(IPC_PRIVATE, size_t(img->image_->bytes_per_line) * size_t(height),
                                IPC_CREAT | 0600);
      if (img->info_.shmid >= 0) {
        img->info_.shmaddr = img->image_->data =
            static_cast<char*>(shmat(img->info_.shmid, nullptr, 0));
        img->info_.readOnly = False;
        const bool attached = img->info_.shmaddr != reinterpret_cast<char*>(-1) &&
                              XShmAttach(display, &img->info_) && trap.ok();
        // Marked for removal now: the segment goes away with the last detach, even on a crash.
        shmctl(img->info_.shmid, IPC_RMID, nullptr);
        if (attached) {
          img->shm_ = true;
          return img;
        }
        if (img->info_.shmaddr != reinterpret_cast<char*>(-1))
          shmdt(img->info_.shmaddr);
      }
      img->image_->data = nullptr;
      XDestroyImage(img->image_);
      img->image_ = nullptr;
    }
  }
  // Without shared memory: an image in our own memory, filled by XGetSubImage.
  const int stride = width * 4;
  char* data = static_cast<char*>(std::malloc(size_t(stride) * size_t(height)));
  if (!data)
    return nullptr;
  img->image_ = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, data, unsigned(width),
                             unsigned(height), 32, stride);
  if (!img->image_) {
    std::free(data);
    return nullptr;
  }
  return img;
}

ShmImage::~ShmImage() {
  if (shm_) {
    XShmDetach(display_, &info_);
    XSync(display_, False);
    shmdt(info_.shmaddr);
    image_->data = nullptr;
  }
  if (image_)
    XDestroyImage(image_);  // frees our own memory when not shared
}

bool ShmImage::grab(int x, int y) {
  XErrorTrap trap(display_);
  Window root = DefaultRootWindow(display_);
  bool done;
  if (shm_)
    done = XShmGetImage(display_, root, image_, x, y, AllPlanes);
  else
    done = XGetSubImage(display_, root, x, y, unsigned(width_), unsigned(height_), AllPlanes,
                        ZPixmap, image_, 0, 0) != nullptr;
  return trap.ok() && done;
}

}  // namespace tavlio
