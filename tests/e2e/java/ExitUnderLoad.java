// Busy threads still running when the program ends: the first argument is
// how long to run, in milliseconds, the second how to end ("exit" or
// "halt"), the third how many threads.
public class ExitUnderLoad {
    static volatile long sink;

    public static void main(String[] args) throws Exception {
        int threads = Integer.parseInt(args[2]);
        for (int t = 0; t < threads; t++) {
            Thread worker = new Thread(() -> {
                long x = 1;
                while (true) {
                    x = x * 6364136223846793005L + 1;
                    sink = x;
                }
            });
            worker.setDaemon(true);
            worker.start();
        }
        Thread.sleep(Long.parseLong(args[0]));
        System.out.println("ExitUnderLoad done");
        if (args[1].equals("halt"))
            Runtime.getRuntime().halt(7);
        System.exit(5);
    }
}
