/*
 * Builds one XImage for a rectangle of the root window and refills it from the server on request.
 * create() checks the root visual, then tries a memfd, a System V segment and a malloc buffer in
 * turn; an attempt that fails leaves image_ null for the next one. transport_ records which one
 * worked, and decides both the X call grab() makes and how the destructor gives the memory back.
 * For shared memory the display must still be open when the object is destroyed, because the
 * destructor sends a detach.
 */
#include "shm_image.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <cstdlib>

#include "x_error_trap.h"

namespace tavlio {

namespace {

// Descriptors pass only over a Unix socket; sending one on a TCP connection would break it.
bool onUnixSocket(Display* display) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // A failed getsockname counts as no Unix socket, so create() moves on to the next transport.
  return getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
         addr.ss_family == AF_UNIX;
}

}  // namespace

std::unique_ptr<ShmImage> ShmImage::create(Display* display,
                                           int width,
                                           int height,
                                           ImageTransport best) {
  if (width <= 0 || height <= 0)
    return nullptr;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  // allocateCopy lays rows out at 4 bytes a pixel, so palette and shallower roots are refused
  // before any memory is made.
  if (visual->c_class != TrueColor || (depth != 24 && depth != 32))
    return nullptr;
  std::unique_ptr<ShmImage> img(new ShmImage(display, width, height));
  int major = 0, minor = 0;
  Bool pixmaps = False;
  const bool shm = XShmQueryVersion(display, &major, &minor, &pixmaps);
  // The version test passes 1.2 and 2.0 but not 1.1. It and the socket test come first, so
  // attachFd runs only where a descriptor can be sent.
  if (shm && best == ImageTransport::sharedFd && (major > 1 || (major == 1 && minor >= 2)) &&
      onUnixSocket(display) && img->attachFd(visual, depth))
    return img;
  if (shm && best != ImageTransport::copied && img->attachSegment(visual, depth))
    return img;
  if (img->allocateCopy(visual, depth))
    return img;
  return nullptr;
}

bool ShmImage::attachFd(Visual* visual, int depth) {
  xcb_connection_t* c = XGetXCBConnection(display_);
  if (!c || xcb_connection_has_error(c))
    return false;
  // The image is made without data first because Xlib works out bytes_per_line, which the buffer
  // size needs. It also keeps the address of info_, so the fields filled in later are the ones
  // XShmGetImage uses.
  image_ = XShmCreateImage(display_, visual, unsigned(depth), ZPixmap, nullptr, &info_,
                           unsigned(width_), unsigned(height_));
  if (!image_)
    return false;
  const size_t size = size_t(image_->bytes_per_line) * size_t(height_);
  const int fd = memfd_create("tavlio-capture", MFD_CLOEXEC);
  void* mapped = MAP_FAILED;
  // A new memfd has length zero; without ftruncate, touching the mapping would raise SIGBUS.
  if (fd >= 0 && ftruncate(fd, off_t(size)) == 0)
    mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    if (fd >= 0)
      close(fd);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  // Xlib's and XCB's requests share the connection and its resource IDs: the segment attached
  // through XCB is the one XShmGetImage and XShmDetach name below. XCB closes our descriptor
  // once it is sent; the mapping keeps the memory.
  const uint32_t segment = xcb_generate_id(c);
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, /*read_only=*/0));
  // The check returns null on success, but a connection that broke can also leave no error, so
  // both are tested.
  if (error || xcb_connection_has_error(c)) {
    std::free(error);
    munmap(mapped, size);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  info_.shmseg = segment;
  info_.shmid = -1;
  info_.shmaddr = image_->data = static_cast<char*>(mapped);
  info_.readOnly = False;
  // A non-null mapped_ tells the destructor to use munmap rather than shmdt.
  mapped_ = mapped;
  mappedSize_ = size;
  transport_ = ImageTransport::sharedFd;
  return true;
}

bool ShmImage::attachSegment(Visual* visual, int depth) {
  XErrorTrap trap(display_);
  image_ = XShmCreateImage(display_, visual, unsigned(depth), ZPixmap, nullptr, &info_,
                           unsigned(width_), unsigned(height_));
  if (!image_)
    return false;
  info_.shmid =
      shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(height_), IPC_CREAT | 0600);
  if (info_.shmid >= 0) {
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    // XShmAttach returning true only means the request went out. A refusal by the server comes
    // back as an X error, which the trap catches.
    const bool attached =
        info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &info_) && trap.ok();
    // Marked for removal now: the segment goes away with the last detach, even on a crash.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (attached) {
      transport_ = ImageTransport::sharedSegment;
      return true;
    }
    if (info_.shmaddr != reinterpret_cast<char*>(-1))
      shmdt(info_.shmaddr);
  }
  image_->data = nullptr;
  XDestroyImage(image_);
  image_ = nullptr;
  info_ = {};
  return false;
}

bool ShmImage::allocateCopy(Visual* visual, int depth) {
  // Without shared memory: an image in our own memory, filled by XGetSubImage.
  const int stride = width_ * 4;
  char* data = static_cast<char*>(std::malloc(size_t(stride) * size_t(height_)));
  if (!data)
    return false;
  // On success the image owns data and XDestroyImage frees it; on failure it is still ours to
  // free.
  image_ = XCreateImage(display_, visual, unsigned(depth), ZPixmap, 0, data, unsigned(width_),
                        unsigned(height_), 32, stride);
  if (!image_) {
    std::free(data);
    return false;
  }
  transport_ = ImageTransport::copied;
  return true;
}

ShmImage::~ShmImage() {
  if (transport_ != ImageTransport::copied) {
    XShmDetach(display_, &info_);
    // Waits until the server has handled the detach before the memory is unmapped here.
    XSync(display_, False);
    if (mapped_)
      munmap(mapped_, mappedSize_);
    else
      shmdt(info_.shmaddr);
    image_->data = nullptr;
  }
  // image_ is null when every attempt in create() failed.
  if (image_)
    XDestroyImage(image_);  // frees our own memory when not shared
}

bool ShmImage::grab(int x, int y) {
  XErrorTrap trap(display_);
  Window root = DefaultRootWindow(display_);
  bool done;
  if (transport_ != ImageTransport::copied)
    done = XShmGetImage(display_, root, image_, x, y, AllPlanes);
  else
    done = XGetSubImage(display_, root, x, y, unsigned(width_), unsigned(height_), AllPlanes,
                        ZPixmap, image_, 0, 0) != nullptr;
  // Both results count: an X error caught by the trap fails the grab, and so does a call that
  // reports failure itself.
  return trap.ok() && done;
}

}  // namespace tavlio
