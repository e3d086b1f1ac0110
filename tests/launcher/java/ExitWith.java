// Prints its arguments after the first and exits with the first as status.
public class ExitWith {
    public static void main(String[] args) {
        System.out.println("ExitWith:" + String.join(",", java.util.Arrays.copyOfRange(args, 1, args.length)));
        System.exit(Integer.parseInt(args[0]));
    }
}
