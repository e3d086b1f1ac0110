// The sample program of the quick start: greets whoever is named on the
// command line, or the world.
public class Hello {
    public static void main(String[] args) {
        String who = args.length > 0 ? String.join(" ", args) : "world";
        System.out.println("Hello, " + who + ", from a VM started by vtlauncher");
    }
}
